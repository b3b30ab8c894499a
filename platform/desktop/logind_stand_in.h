#pragma once
// For tests: a private bus of their own playing the system bus, with python3-dbusmock's logind on
// it. Inhibit hands out one end of a pipe per call; the stand-in's ListInhibitors shows the locks
// still held, and its mock interface lists the calls made and emits signals.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/process_environment.h"

namespace zelto::desktop::testing {

class LogindStandIn {
 public:
  // Starts the bus and points DBUS_SYSTEM_BUS_ADDRESS of this process at it; logind comes with
  // `start_logind` (a bus without it is a system without logind).
  LogindStandIn() {
    platform::Command command;
    command.program = "/usr/bin/dbus-daemon";
    command.args = {"--config-file=/usr/share/dbus-1/session.conf", "--nofork",
                    "--print-address=1"};
    command.env = platform::environment_map();
    auto bus = platform::spawn_piped(command, platform::StdinMode::null_device);
    if (!bus) throw std::runtime_error(bus.error().text());
    bus_.emplace(std::move(*bus));
    std::string line;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
      auto n = bus_->stdout_pipe.read_some({&c, 1});
      if (!n || *n == 0) throw std::runtime_error("the private bus gave no address");
      line.push_back(c);
    }
    line.pop_back();
    address_ = line;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) throw std::runtime_error(error->message);
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
  }
  ~LogindStandIn() {
    if (logind_) {
      (void)logind_->child.kill();
      (void)logind_->child.wait();
    }
    g_object_unref(connection_);
    // SIGTERM lets the daemon remove its socket file from /tmp; SIGKILL would leave it behind.
    (void)bus_->child.killer().signal(SIGTERM);
    (void)bus_->child.wait();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  void start_logind() {
    platform::Command command;
    command.program = "/usr/bin/python3";
    command.args = {"-m", "dbusmock", "--system", "-l", "/dev/null", "--template", "logind"};
    command.env = platform::environment_map();
    command.env["DBUS_SYSTEM_BUS_ADDRESS"] = address_;
    auto started = platform::spawn_piped(command, platform::StdinMode::null_device);
    if (!started) throw std::runtime_error(started.error().text());
    logind_.emplace(std::move(*started));
    for (int i = 0; i < 1000 && !has_owner("org.freedesktop.login1"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  bool has_owner(const char* name) {
    GVariant* r = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (!r) return false;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
  }

  // The `what` of each lock still held.
  std::vector<std::string> inhibitors() {
    std::vector<std::string> out;
    GVariant* r = call("org.freedesktop.login1.Manager", "ListInhibitors", nullptr);
    if (!r) return out;
    GVariantIter* it = nullptr;
    g_variant_get(r, "(a(ssssuu))", &it);
    const gchar *what, *who, *why, *mode;
    guint32 uid, pid;
    while (g_variant_iter_next(it, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
      out.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
    g_variant_iter_free(it);
    g_variant_unref(r);
    return out;
  }

  // Waits until the held locks are `count`; false when they do not get there.
  bool wait_inhibitors(std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
      if (inhibitors().size() == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // How often a method of logind was called.
  std::size_t calls(const std::string& method) {
    GVariant* r =
        call("org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", method.c_str()));
    if (!r) return 0;
    GVariant* list = g_variant_get_child_value(r, 0);
    std::size_t n = g_variant_n_children(list);
    g_variant_unref(list);
    g_variant_unref(r);
    return n;
  }

  // Emits PrepareForShutdown(start) from logind.
  void prepare_for_shutdown(bool start) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_boolean(start));
    GVariant* r = call("org.freedesktop.DBus.Mock", "EmitSignal",
                       g_variant_new("(sssav)", "org.freedesktop.login1.Manager",
                                     "PrepareForShutdown", "b", &args));
    if (r) g_variant_unref(r);
  }

  const std::string& address() const { return address_; }

 private:
  GVariant* call(const char* interface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(connection_, "org.freedesktop.login1",
                                              "/org/freedesktop/login1", interface, method, args,
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!r) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return r;
  }

  std::optional<platform::PipedProcess> bus_, logind_;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace zelto::desktop::testing
