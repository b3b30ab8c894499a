#include "platform/desktop/session_end.h"

#include <optional>

#include "platform/desktop/sleep_inhibitor.h"
#include "platform/desktop/system_bus.h"

namespace zelto::desktop {

namespace {

std::expected<InhibitorLock, std::string> delay_shutdown() {
  return logind_inhibit("shutdown", "Zelto", "Saving the windows", "delay");
}

struct Watch {
  const std::function<void()>* on_shutdown;
  GMainLoop* loop;
  InhibitorLock lock;
  std::optional<std::string> ended;  // why the loop ended
};

void on_prepare_for_shutdown(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean start = FALSE;
  g_variant_get(parameters, "(b)", &start);
  if (start) {
    (*watch.on_shutdown)();
    watch.lock.release();
    return;
  }
  if (watch.lock.held()) return;
  // Called off: the next shutdown needs a lock again. A failure leaves it unnoticed.
  if (auto taken = delay_shutdown()) watch.lock = std::move(*taken);
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  watch.ended = "the system bus closed the connection";
  g_main_loop_quit(watch.loop);
}

}  // namespace

std::expected<void, std::string> watch_session_end(const std::function<void()>& on_shutdown) {
  // The thread's own main context: the signal is handled here, never on the UI thread's loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto done = [&](std::expected<void, std::string> result) {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return result;
  };
  auto bus = connect_system_bus();
  if (!bus) return done(std::unexpected(bus.error()));
  Watch watch{&on_shutdown, g_main_loop_new(context, FALSE), {}, std::nullopt};
  // Subscribed before the lock is taken, so no signal falls between the two.
  guint subscription = g_dbus_connection_signal_subscribe(
      bus->get(), "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForShutdown",
      "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_shutdown, &watch,
      nullptr);
  gulong closed = g_signal_connect(bus->get(), "closed", G_CALLBACK(on_closed), &watch);
  auto first = delay_shutdown();
  if (first) {
    watch.lock = std::move(*first);
    g_main_loop_run(watch.loop);
  }
  g_signal_handler_disconnect(bus->get(), closed);
  g_dbus_connection_signal_unsubscribe(bus->get(), subscription);
  g_main_loop_unref(watch.loop);
  bus.value().reset();
  // Pending dispatches of the connection hold references into this context.
  while (g_main_context_iteration(context, FALSE)) {
  }
  if (!first) return done(std::unexpected(first.error()));
  return done(std::unexpected(watch.ended.value_or("the watch ended")));
}

}  // namespace zelto::desktop
