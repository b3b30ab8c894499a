/*
 * Sends notifications over a private D-Bus connection and routes the server's signals back to the
 * handlers given with them. Each client runs a GLib main loop on its own thread; signals arrive
 * there, while calls are made on the caller's thread. The two sides meet in `clicks_`, a map from
 * the server's id to the handler, guarded by `mutex_`. A handler is entered when Notify has
 * answered and leaves the map at the first default action or at the close, whichever comes first.
 * The presence check needs no client and uses a short-lived connection.
 */
#include "platform/desktop/notifications.h"

#include <gio/gio.h>

#include <algorithm>
#include <future>

namespace zelto::platform {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// The error's own message, without GDBus's "GDBus.Error:<name>: " in front of a remote error.
std::string take_message(GError* error) {
  // Takes ownership of the error: the text is copied out before the free, and the caller must not
  // use the pointer afterwards.
  if (error == nullptr) return "unknown error";
  g_dbus_error_strip_remote_error(error);
  std::string text = error->message != nullptr ? error->message : "unknown error";
  g_error_free(error);
  return text;
}

}  // namespace

std::string escape_notification_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the `&` of an inserted entity is not escaped again: "a <b> & c"
  // becomes "a &lt;b&gt; &amp; c". Going byte by byte leaves UTF-8 intact, since its multi-byte
  // sequences contain no ASCII bytes.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool notification_service_present() {
  // The address is looked up on each call, so a changed DBUS_SESSION_BUS_ADDRESS takes effect at
  // the next question.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return false;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (connection == nullptr) return false;
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  // Puts one question to the bus daemon itself. The answer is null on an error, a wrong reply type
  // or after 5 seconds, and the callers below read null as "no".
  auto ask = [&](const char* method, GVariant* args, const char* reply) {
    return g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply),
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  };
  bool present = false;
  if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kName), "(b)")) {
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    present = has;
    g_variant_unref(owned);
  }
  // A service the bus starts on the first call counts as there.
  if (!present) {
    // This only lists the names the bus could start; asking does not start the service.
    if (GVariant* names = ask("ListActivatableNames", nullptr, "(as)")) {
      GVariantIter* it = nullptr;
      const gchar* name = nullptr;
      g_variant_get(names, "(as)", &it);
      // "&s" borrows the string from `names`, so leaving the loop early leaks nothing, but `names`
      // must be released after the loop.
      while (!present && g_variant_iter_loop(it, "&s", &name))
        present = g_strcmp0(name, kName) == 0;
      g_variant_iter_free(it);
      g_variant_unref(names);
    }
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return present;
}

std::expected<std::shared_ptr<NotificationClient>, std::string> NotificationClient::connect() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return std::unexpected(take_message(error));
  // A connection of our own: the shared one ends the process when the bus goes away.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (connection == nullptr) return std::unexpected(take_message(error));
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  // The constructor is private, which rules out make_shared. The client takes over the
  // connection's reference and releases it in its destructor.
  return std::shared_ptr<NotificationClient>(new NotificationClient(connection));
}

std::expected<std::shared_ptr<NotificationClient>, std::string> NotificationClient::shared() {
  static std::mutex mutex;
  // Never destroyed: a click may arrive while the process exits.
  static auto* client = new std::shared_ptr<NotificationClient>();
  // Held while connecting too, so that two threads asking first at the same time get the same
  // client.
  std::lock_guard lock(mutex);
  // A client whose connection was lost is replaced. Callers that still hold the old one keep it
  // alive, but its waiting handlers are not carried over to the new one.
  if (*client && !(*client)->closed()) return *client;
  auto made = connect();
  if (!made) return std::unexpected(made.error());
  *client = *made;
  return *client;
}

NotificationClient::NotificationClient(GDBusConnection* connection) : connection_(connection) {
  // A context of its own lets signals arrive whether or not the application runs a GLib main loop.
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> subscribed;
  auto ready = subscribed.get_future();
  thread_ = std::thread([this, &subscribed] {
    // Must come before the subscriptions: GDBus picks the thread's default context at the moment
    // of subscribing.
    g_main_context_push_thread_default(context_);
    // Signals are delivered to the context that subscribed: this thread's. Only the server's own
    // signals count (the sender's name is the service's).
    auto handler = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* signal, GVariant* parameters, gpointer self) {
      auto* client = static_cast<NotificationClient*>(self);
      // The type is checked before unpacking because g_variant_get needs a matching format.
      // Parameters of another shape are ignored.
      if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* action = nullptr;
        // `action` points into `parameters` and is valid only during this callback.
        g_variant_get(parameters, "(u&s)", &id, &action);
        client->on_signal(signal, id, action);
      } else if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        client->on_signal(signal, id, nullptr);
      }
    };
    for (const char* signal : {"ActionInvoked", "NotificationClosed"}) {
      subscriptions_.push_back(
          g_dbus_connection_signal_subscribe(connection_, kName, kInterface, signal, kPath, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, handler, this, nullptr));
    }
    subscribed.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  // Returns only when both subscriptions exist, so no signal for a notification sent right after
  // construction is missed. It also keeps `subscribed`, which the thread uses by reference, alive
  // long enough.
  ready.wait();
}

NotificationClient::~NotificationClient() {
  // Queued on the thread's context: a quit before its loop had started would be lost.
  g_main_context_invoke(
      context_,
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  // Joined before anything is released, so no handler can run on a client that is being taken
  // apart. A thread cannot join itself, so the last reference must not be dropped on the client's
  // own thread.
  if (thread_.joinable()) thread_.join();
  for (unsigned id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

bool NotificationClient::closed() const {
  return g_dbus_connection_is_closed(connection_);
}

std::size_t NotificationClient::pending_clicks() const {
  // Waits while a notify() is under way, since that holds the same lock until the server has
  // answered.
  std::lock_guard lock(mutex_);
  return clicks_.size();
}

void NotificationClient::on_signal(const char* signal, std::uint32_t id, const char* action) {
  // The handler is moved out under the lock and called after it is released, so a click may itself
  // call notify() or pending_clicks() without a deadlock.
  Click click;
  {
    std::lock_guard lock(mutex_);
    auto it = clicks_.find(id);
    // Nothing to do for an id without a handler: another program's notification, one sent without
    // a handler, or one already clicked. After a click on id 7, the close of 7 ends here.
    if (it == clicks_.end()) return;
    bool clicked = std::string_view(signal) == "ActionInvoked" && action != nullptr &&
                   std::string_view(action) == "default";
    bool ended = std::string_view(signal) == "NotificationClosed";
    // Any other action leaves the handler in place for a later default action.
    if (!clicked && !ended) return;
    if (clicked) click = std::move(it->second);
    // Erased for a click as well as for a close, so a second default action finds nothing and a
    // handler runs at most once.
    clicks_.erase(it);
  }
  if (click) click();
}

std::expected<std::vector<std::string>, std::string> NotificationClient::capabilities() {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, kName, kPath, kInterface,
                                                "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) return std::unexpected(take_message(error));
  std::vector<std::string> out;
  GVariantIter* iter = nullptr;
  const gchar* cap = nullptr;
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &cap)) out.emplace_back(cap);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return out;
}

std::expected<std::uint32_t, std::string> NotificationClient::notify(
    const DesktopNotification& notification, Click on_click) {
  // Asked anew for each notification, as another server may have taken the name since the last
  // one. When this fails, Notify is not sent.
  auto caps = capabilities();
  if (!caps) return std::unexpected(caps.error());
  // A server without "body-markup" shows the text as it is, so an escaped "<" would appear there
  // as "&lt;".
  bool markup = std::ranges::find(*caps, "body-markup") != caps->end();
  std::string body = markup ? escape_notification_markup(notification.body) : notification.body;

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The array holds pairs of an action's key and its label. "default" is the key that on_signal()
  // compares with.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!notification.desktop_entry.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(notification.desktop_entry.c_str()));
  }
  // The 0 asks for a new notification instead of replacing one, the empty string means no icon,
  // and -1 leaves the expiry to the server. The call below consumes this floating tuple.
  GVariant* args = g_variant_new(
      "(susss@as@a{sv}i)", notification.app_name.c_str(), 0u, "", notification.summary.c_str(),
      body.c_str(), g_variant_builder_end(&actions), g_variant_builder_end(&hints), -1);
  // The handler is in place before the server's reply can be followed by a click: the signal
  // thread waits for this lock.
  std::lock_guard lock(mutex_);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, kName, kPath, kInterface, "Notify",
                                                args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                -1, nullptr, &error);
  if (reply == nullptr) return std::unexpected(take_message(error));
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  // An empty handler is not stored, so pending_clicks() counts only notifications that can call
  // back. If the server hands out an id again, the newer handler takes its place.
  if (on_click) clicks_[id] = std::move(on_click);
  return id;
}

}  // namespace zelto::platform
