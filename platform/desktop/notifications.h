#pragma once
// Desktop notifications over the session bus (org.freedesktop.Notifications): a notification is
// shown with a default action, and the action's invocation calls back the code that sent it. One
// client holds its own connection to the bus and a thread that receives the server's signals.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace zelto::platform {

struct DesktopNotification {
  std::string app_name;
  std::string summary;
  std::string body;           // empty: a single line
  std::string desktop_entry;  // the `desktop-entry` hint; empty: none
};

class NotificationClient {
 public:
  using Click = std::function<void()>;

  // A new client on the session bus; the error is the bus's text when there is none.
  static std::expected<std::shared_ptr<NotificationClient>, std::string> connect();
  // The process's client, made at first use and again after its connection was lost.
  static std::expected<std::shared_ptr<NotificationClient>, std::string> shared();

  ~NotificationClient();
  NotificationClient(const NotificationClient&) = delete;
  NotificationClient& operator=(const NotificationClient&) = delete;

  // Shows the notification with the actions ["default", "Open"] and no expiry set by us. The body
  // is escaped when the server reads markup in it. `on_click` runs on the client's thread when
  // the server reports the default action; it is dropped, never run, when the server reports the
  // notification closed. The answer is the server's id, or the D-Bus error's message.
  std::expected<std::uint32_t, std::string> notify(const DesktopNotification& notification,
                                                   Click on_click);

  // The server's capabilities (GetCapabilities).
  std::expected<std::vector<std::string>, std::string> capabilities();

  // How many notifications still hold a click handler.
  std::size_t pending_clicks() const;
  bool closed() const;

 private:
  explicit NotificationClient(GDBusConnection* connection);
  void on_signal(const char* signal, std::uint32_t id, const char* action);

  GDBusConnection* connection_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::vector<unsigned> subscriptions_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Click> clicks_;
};

// Whether the session bus has an owner of org.freedesktop.Notifications or can start one; false
// without a session bus. Blocking: asks the bus on a connection of its own.
bool notification_service_present();

// `&`, `<` and `>` as the markup's entities.
std::string escape_notification_markup(std::string_view text);

}  // namespace zelto::platform
