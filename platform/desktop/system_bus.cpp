/*
 * Opens private system-bus connections and turns GLib errors into strings. Callers own the
 * connection through BusConnection, and failures in both steps, finding the address and
 * connecting, pass through take_error.
 */
#include "platform/desktop/system_bus.h"

namespace zelto::desktop {

std::string take_error(GError* error) {
  if (!error) return "unknown D-Bus error";
  std::string text = error->message ? error->message : "unknown D-Bus error";
  g_error_free(error);
  return text;
}

std::expected<BusConnection, std::string> connect_system_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!address) return std::unexpected(take_error(error));
  // This constructor does no bus registration by itself; the message-bus flag makes it send the
  // Hello call that a bus demands before other messages.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection) return std::unexpected(take_error(error));
  // The connection ends with its last reference, not the process.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return BusConnection(connection);
}

}  // namespace zelto::desktop
