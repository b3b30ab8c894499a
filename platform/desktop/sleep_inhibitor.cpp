/*
 * Takes logind inhibitor locks and ties each one to a file descriptor owned by a move-only
 * InhibitorLock. A request opens its own bus connection, calls Inhibit and extracts the
 * descriptor; the connection closes on return while the lock lives on with the descriptor.
 */
#include "platform/desktop/sleep_inhibitor.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/desktop/system_bus.h"

namespace zelto::desktop {

InhibitorLock::InhibitorLock(InhibitorLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InhibitorLock& InhibitorLock::operator=(InhibitorLock&& other) noexcept {
  if (this != &other) {
    // Closes the lock held so far before taking the other's, which would otherwise leak and keep
    // inhibiting.
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void InhibitorLock::release() {
  // The field becomes -1 before the close, so a repeated release or the destructor finds nothing
  // to close twice.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<InhibitorLock, std::string> logind_inhibit(std::string_view what,
                                                         std::string_view who, std::string_view why,
                                                         std::string_view mode) {
  auto bus = connect_system_bus();
  if (!bus) return std::unexpected(bus.error());
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus->get(), "org.freedesktop.login1", "/org/freedesktop/login1",
      "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", std::string(what).c_str(), std::string(who).c_str(),
                    std::string(why).c_str(), std::string(mode).c_str()),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &fds, nullptr, &error);
  if (!reply) return std::unexpected(take_error(error));
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // The "h" in the reply is only an index into the descriptor list. The getter returns a
  // duplicate, so dropping the list leaves this one open and owned here.
  int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
  if (fds) g_object_unref(fds);
  if (fd < 0) {
    return std::unexpected(error ? take_error(error)
                                 : std::string("logind handed out no descriptor"));
  }
  return InhibitorLock(fd);
}

std::expected<InhibitorLock, std::string> inhibit_sleep() {
  return logind_inhibit("sleep:idle", "Zelto", "Paired machines can reach this one", "block");
}

}  // namespace zelto::desktop
