#pragma once
// A connection of our own to the system bus, so a test's private bus (DBUS_SYSTEM_BUS_ADDRESS)
// is found afresh and no process-wide connection is shared with other code. Internal to the
// desktop layer.
#include <gio/gio.h>

#include <expected>
#include <memory>
#include <string>

namespace zelto::desktop {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using BusConnection = std::unique_ptr<GDBusConnection, GObjectUnref>;

std::expected<BusConnection, std::string> connect_system_bus();

// The error's message, with the error freed.
std::string take_error(GError* error);

}  // namespace zelto::desktop
