#include "src/commands/notification.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/expected.h"
#include "platform/desktop/notifications.h"
#include "platform/log.h"
#include "src/dispatcher/record_args.h"
#include "src/windows/window.h"

namespace zelto::commands {

std::string trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(
      text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string notification_click_label(const WindowRegistry* registry, const std::string& sender,
                                     const std::optional<nlohmann::json>& target) {
  if (registry != nullptr && target && target->is_object()) {
    auto it = target->find("workspaceId");
    if (it != target->end() && it->is_string()) {
      if (auto holder = registry->claim_holder(it->get_ref<const std::string&>())) return *holder;
    }
  }
  return sender;
}

void notification_clicked(const window::App& app, const std::string& sender,
                          const std::optional<nlohmann::json>& target) {
  auto label = notification_click_label(app.try_state<WindowRegistry>(), sender, target);
  if (auto window = webview_window_by_label(app, label)) reveal_window(*window);
  app.emit_to(label, kNotificationClickedEvent, target ? *target : nlohmann::json(nullptr));
}

namespace {

// A notification: its title, text and what a click on it opens.
struct NotificationArgs {
  std::string title;
  std::optional<std::string> body;
  std::optional<app::Json> target;
  static constexpr auto fields = std::tuple{json::field("title", &NotificationArgs::title),
                                            json::field("body", &NotificationArgs::body),
                                            json::field("target", &NotificationArgs::target)};
};

}  // namespace

void register_notification_commands(app::CommandRegistry& registry) {
  registry.add("send_os_notification", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(a, read_args<NotificationArgs>(call));

    auto title = trim_white_space(a.title);
    if (title.empty()) return std::unexpected(app::Json("Notification title must not be empty"));
    auto body = a.body ? trim_white_space(*a.body) : std::string();
    auto logger = log::target("notification");
    logger->info("OS notification: {}", title);

    auto fail = [&](const std::string& why) -> app::CommandResult {
      logger->error("OS notification failed: {}", why);
      return std::unexpected(app::Json(why));
    };
    auto client = platform::NotificationClient::shared();
    if (!client) return fail(client.error());
    // The click state lives with the notification: the application, the sender and the target.
    auto on_click = [app = call.app(), sender = call.calling_window().label, target = a.target] {
      notification_clicked(app, sender, target);
    };
    auto shown = (*client)->notify({"Zelto", title, body, "quarv.zelto"}, std::move(on_click));
    if (!shown) return fail(shown.error());
    return app::Json(nullptr);
  });
}

}  // namespace zelto::commands
