/*
 * Puts the test process on a session bus of its own and lets a test run a mock notification server
 * there. The restart happens in a dynamic initializer, so main runs only once the marker variable
 * is set. The server is a child process tied to an object's lifetime: construction waits for the
 * bus name to get an owner, destruction waits for it to lose it, so servers can follow one another
 * in one process. Control calls go to the mock's own D-Bus interface on the same object that
 * receives the notifications.
 */
#pragma once
// Test support for desktop notifications: the test executable that includes this runs itself again
// on a private session bus (dbus-run-session), and a test starts python-dbusmock's notification
// server on it, reads back the calls the server got and makes it send its signals.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace zelto::platform::testing {

// Before main: when not yet on a bus of its own, this process replaces itself with
// `dbus-run-session -- <this executable> <its arguments>`, with no display passed on.
inline const bool kOnPrivateSessionBus = [] {
  // The marker is set just before the exec below and inherited through dbus-run-session, so the
  // second start stops here instead of starting one bus after another.
  if (std::getenv("ZELTO_TEST_SESSION_BUS") != nullptr) return true;
  // The arguments come from /proc because main's argv is not available to an initializer; the
  // kernel ends each one with a NUL.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args = {"dbus-run-session", "--"};
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink writes no terminating NUL, so the length it returned sets the end of the path.
  args.emplace_back(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  std::size_t start = 0;
  bool first = true;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    // The first piece is argv[0], which the path from /proc/self/exe replaces: of "tests",
    // "--gtest_filter=A" only the second is added.
    if (!first) args.push_back(all.substr(start, i - start));
    first = false;
    start = i + 1;
  }
  setenv("ZELTO_TEST_SESSION_BUS", "1", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // These pointers lead into the strings of `args`, which must not change until the exec.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp("dbus-run-session", argv.data());
  std::perror("dbus-run-session");
  // Reached only when the exec failed. Leaving at once keeps the tests from running on the user's
  // own bus.
  std::_Exit(127);
}();

// python-dbusmock's notification_daemon template with the given capabilities, owning
// org.freedesktop.Notifications until destroyed.
class MockNotificationServer {
 public:
  explicit MockNotificationServer(const std::string& capabilities) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The text goes into the JSON unescaped, so it must hold no quotes or backslashes. "body
    // actions" gives {"capabilities": "body actions"}.
    std::string parameters = "{\"capabilities\": \"" + capabilities + "\"}";
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--template", "notification_daemon",
            "-p", parameters.c_str(), static_cast<char*>(nullptr));
      // _exit, not exit: the child must not run the exit handlers or flush the stdio buffers it
      // inherited from the test.
      _exit(127);
    }
    ready_ = wait_for_owner(true);
  }
  ~MockNotificationServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      // The bus may notice the lost connection a little after the process has ended. Without this
      // wait the next server's constructor could take the old owner for its own.
      wait_for_owner(false);
    }
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  bool ready() const { return ready_; }

  // The argument tuples of every Notify call the server got, oldest first.
  std::vector<GVariant*> notify_calls() {
    std::vector<GVariant*> out;
    GVariant* r = mock_call("GetMethodCalls", g_variant_new("(s)", "Notify"));
    if (r == nullptr) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(r, "(a(tav))", &iter);
    guint64 when = 0;
    GVariantIter* args = nullptr;
    while (g_variant_iter_next(iter, "(tav)", &when, &args)) {
      // The mock reports arguments as an array of variants; they are put back into one tuple, so a
      // test can index or print them as Notify received them.
      GVariantBuilder tuple;
      g_variant_builder_init(&tuple, G_VARIANT_TYPE_TUPLE);
      GVariant* arg = nullptr;
      while (g_variant_iter_next(args, "v", &arg)) {
        g_variant_builder_add_value(&tuple, arg);
        g_variant_unref(arg);
      }
      g_variant_iter_free(args);
      // The builder's result is floating; sinking it makes it a full reference that the caller can
      // release.
      out.push_back(g_variant_ref_sink(g_variant_builder_end(&tuple)));
    }
    g_variant_iter_free(iter);
    g_variant_unref(r);
    return out;
  }

  // Makes the server send ActionInvoked(id, action) or NotificationClosed(id, 2).
  bool invoke_action(std::uint32_t id, const std::string& action) {
    return emit(
        "ActionInvoked", "us",
        g_variant_new("(@u@s)", g_variant_new_uint32(id), g_variant_new_string(action.c_str())));
  }
  bool close(std::uint32_t id) {
    return emit("NotificationClosed", "uu",
                g_variant_new("(@u@u)", g_variant_new_uint32(id), g_variant_new_uint32(2)));
  }

 private:
  // Consumes `args`, whose children must match `signature`. EmitSignal wants each argument boxed
  // in a variant, so (7, "default") is sent as [<7>, <"default">].
  bool emit(const char* name, const char* signature, GVariant* args) {
    GVariantBuilder av;
    g_variant_builder_init(&av, G_VARIANT_TYPE("av"));
    for (gsize i = 0; i < g_variant_n_children(args); ++i) {
      GVariant* child = g_variant_get_child_value(args, i);
      g_variant_builder_add(&av, "v", child);
      g_variant_unref(child);
    }
    g_variant_unref(g_variant_ref_sink(args));
    GVariant* r =
        mock_call("EmitSignal", g_variant_new("(sss@av)", "org.freedesktop.Notifications", name,
                                              signature, g_variant_builder_end(&av)));
    if (r != nullptr) g_variant_unref(r);
    return r != nullptr;
  }
  GVariant* mock_call(const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(bus_, "org.freedesktop.Notifications",
                                       "/org/freedesktop/Notifications",
                                       "org.freedesktop.DBus.Mock", method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  }
  bool wait_for_owner(bool owned) {
    // 1000 rounds with 20 ms pauses give the name about 20 seconds, plus the time of the calls.
    for (int i = 0; i < 1000; ++i) {
      GVariant* r = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
          G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      // Stays FALSE when the call fails, so a failed question counts as "no owner".
      gboolean has = FALSE;
      if (r != nullptr) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
      }
      if (static_cast<bool>(has) == owned) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  GDBusConnection* bus_ = nullptr;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace zelto::platform::testing
