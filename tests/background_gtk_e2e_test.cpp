// Background mode on the GTK backend under Xvfb with a private session bus: with a tray host
// (python3-dbusmock standing in for the StatusNotifierWatcher) the tray item registers, its menu
// (com.canonical.dbusmenu) shows "Open Zelto" and "Quit Zelto", "Open Zelto" shows the hidden
// window, closing the last window keeps the application, and "Quit Zelto" ends it with code 0.
// Without a tray host the tray fails and the last window's close ends the application.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/log.h"
#include "platform/process.h"
#include "platform/process_environment.h"
#include "platform/random.h"
#include "platform/window/app.h"
#include "platform/window/xvfb_testing.h"
#include "src/background/background.h"
#include "src/startup/run_events.h"
#include "src/startup/startup.h"
#include "src/system_quit/quit.h"
#include "src/windows/icon.h"
#include "src/windows/window.h"
#include "src/windows/window_registry.h"
#include "tests/process_testing.h"

namespace {

using zelto::tests::spawn;
using zelto::tests::stop;
using zelto::window::testing::Xvfb;

namespace fs = std::filesystem;
namespace zw = zelto::window;
namespace zc = zelto::commands;
namespace bg = zelto::background;
using namespace std::chrono_literals;

// Xvfb on a free display, a session bus of the test's own and, on request, a tray host.
class Desktop {
 public:
  Desktop() {
    if (x_.display().empty()) return;
    ::setenv("DISPLAY", x_.display().c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    bus_ = spawn("/usr/bin/dbus-daemon",
                 {"--config-file=/usr/share/dbus-1/session.conf", "--nofork", "--print-address=1"});
    std::string line;
    char c = 0;
    while (bus_ && (line.empty() || line.back() != '\n')) {
      auto n = bus_->stdout_pipe.read_some({&c, 1});
      if (!n || *n == 0) break;
      line.push_back(c);
    }
    if (!line.empty()) line.pop_back();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
    GError* error = nullptr;
    bus = g_dbus_connection_new_for_address_sync(
        line.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) ADD_FAILURE() << error->message;
  }
  ~Desktop() {
    if (bus) g_object_unref(bus);
    stop(watcher_);
    // SIGTERM lets the daemon remove its socket file from /tmp; SIGKILL would leave it behind.
    if (bus_) {
      (void)bus_->child.killer().signal(SIGTERM);
      (void)bus_->child.wait();
      bus_.reset();
    }
  }
  bool ready() const { return !x_.display().empty() && bus; }

  GVariant* call(const char* name, const char* path, const char* interface, const char* method,
                 GVariant* args) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, name, path, interface, method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!r) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return r;
  }
  void drop(GVariant* v) {
    if (v) g_variant_unref(v);
  }

  // A StatusNotifierWatcher that reports a registered host and records the items' registration.
  void start_watcher() {
    watcher_ = spawn("/usr/bin/python3", {"-m", "dbusmock", "--session", "-l", "/dev/null",
                                          kWatcher, "/StatusNotifierWatcher", kWatcher});
    for (int i = 0; i < 1000 && !owned(kWatcher); ++i) std::this_thread::sleep_for(10ms);
    drop(call(kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Mock", "AddProperties",
              g_variant_new_parsed("(%s, {'IsStatusNotifierHostRegistered': <true>, "
                                   "'ProtocolVersion': <int32 0>, "
                                   "'RegisteredStatusNotifierItems': <@as []>})",
                                   kWatcher)));
    drop(call(kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Mock", "AddMethod",
              g_variant_new("(sssss)", kWatcher, "RegisterStatusNotifierItem", "s", "", "")));
    drop(call(kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Mock", "AddMethod",
              g_variant_new("(sssss)", kWatcher, "RegisterStatusNotifierHost", "s", "", "")));
  }

  bool owned(const char* name) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!r) return false;
    gboolean yes = FALSE;
    g_variant_get(r, "(b)", &yes);
    g_variant_unref(r);
    return yes;
  }

  // The object path the first item registered with, once it has.
  std::optional<std::string> registered_item() {
    for (int i = 0; i < 1000; ++i) {
      GVariant* r = call(kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Mock",
                         "GetMethodCalls", g_variant_new("(s)", "RegisterStatusNotifierItem"));
      if (!r) return std::nullopt;
      GVariant* calls = g_variant_get_child_value(r, 0);
      std::optional<std::string> path;
      if (g_variant_n_children(calls) > 0) {
        GVariant* first = g_variant_get_child_value(calls, 0);
        GVariant* args = g_variant_get_child_value(first, 1);
        GVariant* arg = g_variant_get_child_value(args, 0);
        GVariant* inner = g_variant_get_variant(arg);
        path = g_variant_get_string(inner, nullptr);
        for (auto* v : {inner, arg, args, first}) g_variant_unref(v);
      }
      g_variant_unref(calls);
      g_variant_unref(r);
      if (path) return path;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  static constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
  GDBusConnection* bus = nullptr;

 private:
  Xvfb x_;
  std::optional<zelto::platform::PipedProcess> bus_, watcher_;
};

class BackgroundGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelto-background-gtk-" + zelto::random::uuid_v4_simple());
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    records_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
    records_->set_pattern("%l %n %v");
    zelto::log::add_sink(records_);
    config_.backend = zw::BackendKind::gtk;
    config_.runtime_threads = 2;
    config_.webview_data_dir = dir_ / "webview";
    config_.window_event = zc::handle_window_event;
    config_.run_event = zelto::app::handle_run_event;
    config_.icon_pngs = zelto::app::application_icon_pngs();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void manage(zw::App& app) {
    zelto::system_quit::manage_quit_state(app);
    app.manage(std::make_shared<zc::WindowRegistry>());
    app.manage(std::make_shared<bg::BackgroundState>());
    app.manage(std::make_shared<bg::StartAtLoginService>(zelto::desktop::StartAtLogin(entry())));
  }
  fs::path entry() const { return dir_ / "autostart" / "quarv.zelto.desktop"; }
  bool logged(const std::string& text) {
    for (const auto& r : records_->last_formatted())
      if (r.find(text) != std::string::npos) return true;
    return false;
  }

  fs::path dir_;
  zw::AppConfig config_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> records_;
};

struct MenuItem {
  int id;
  std::string label;
  bool enabled;
};

std::vector<MenuItem> menu_items(GVariant* layout) {
  std::vector<MenuItem> out;
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const gchar* label = "";
    gboolean enabled = TRUE;
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "enabled", "b", &enabled);
    out.push_back({id, label, enabled != FALSE});
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return out;
}

TEST_F(BackgroundGtk, TheTrayKeepsTheApplicationAndItsMenuOpensAndQuits) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Desktop desktop;
  ASSERT_TRUE(desktop.ready());
  desktop.start_watcher();
  std::vector<int> icon_sizes;
  std::vector<MenuItem> items;
  bool shown_by_open = false, kept_without_windows = false;
  bool hidden_alone = false, shown_again = false, kept_beside_other = false;
  std::atomic<bool> exited{false};
  config_.run_event = [&](zw::App& app, zw::RunEvent& event) {
    zelto::app::handle_run_event(app, event);
    if (event.kind == zw::RunEvent::Kind::exit) exited = true;
  };
  std::string item_path;
  config_.setup = [&](zw::App& app) -> std::expected<void, std::string> {
    manage(app);
    auto main = zc::build_main_window(app, "main");
    if (!main) return std::unexpected(main.error());
    bg::background_set(app, true);
    // The rest talks to the tray over the bus, as the desktop does, off the UI thread.
    app.runtime().post_blocking([&, app, main = *main]() mutable {
      icon_sizes = main.icon_sizes().value_or(std::vector<int>{});
      auto path = desktop.registered_item();
      if (!path) {
        app.exit(1);
        return;
      }
      item_path = *path;
      GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      std::string name = g_dbus_connection_get_unique_name(own);
      g_object_unref(own);
      GVariant* menu_prop =
          desktop.call(name.c_str(), path->c_str(), "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
      if (!menu_prop) {
        app.exit(1);
        return;
      }
      GVariant* boxed = nullptr;
      g_variant_get(menu_prop, "(v)", &boxed);
      std::string menu = g_variant_get_string(boxed, nullptr);
      g_variant_unref(boxed);
      g_variant_unref(menu_prop);
      GVariant* layout =
          desktop.call(name.c_str(), menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
      if (!layout) {
        app.exit(1);
        return;
      }
      items = menu_items(layout);
      g_variant_unref(layout);
      auto click = [&](const std::string& label) {
        for (const auto& item : items) {
          if (item.label != label) continue;
          desktop.drop(desktop.call(
              name.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
              g_variant_new("(isvu)", item.id, "clicked", g_variant_new_int32(0), 0u)));
        }
      };
      click("Open Zelto");
      for (int i = 0; i < 500 && !zc::is_window_visible(main); ++i)
        std::this_thread::sleep_for(10ms);
      shown_by_open = zc::is_window_visible(main);
      // Hidden in place of closed while it is the only visible window; "Open Zelto" brings it
      // back. With another window visible it is not hidden.
      hidden_alone = bg::background_hide_window(app, "main").value_or(false);
      for (int i = 0; i < 500 && zc::is_window_visible(main); ++i)
        std::this_thread::sleep_for(10ms);
      hidden_alone = hidden_alone && !zc::is_window_visible(main);
      click("Open Zelto");
      for (int i = 0; i < 500 && !zc::is_window_visible(main); ++i)
        std::this_thread::sleep_for(10ms);
      shown_again = zc::is_window_visible(main);
      auto other = zc::create_main_window(app);
      kept_beside_other = other && !bg::background_hide_window(app, "main").value_or(true) &&
                          zc::is_window_visible(main);
      if (other) other->destroy();
      main.destroy();
      for (int i = 0; i < 500 && !app.windows().empty(); ++i) std::this_thread::sleep_for(10ms);
      // The last window has gone and the application is still here, its tray answering.
      std::this_thread::sleep_for(200ms);
      kept_without_windows = app.windows().empty() && !exited;
      click("Quit Zelto");
    });
    return {};
  };
  auto code = zw::run(std::move(config_));
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(item_path.empty());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].label, "Open Zelto");
  EXPECT_EQ(items[1].label, "Quit Zelto");
  EXPECT_TRUE(items[0].enabled && items[1].enabled);
  EXPECT_TRUE(shown_by_open);
  EXPECT_TRUE(hidden_alone);
  EXPECT_TRUE(shown_again);
  EXPECT_TRUE(kept_beside_other);
  EXPECT_TRUE(kept_without_windows);
  EXPECT_EQ(icon_sizes, (std::vector<int>{16, 32, 48, 64, 128, 256, 512}));
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_FALSE(logged("Tray icon failed"));
}

TEST_F(BackgroundGtk, WithoutATrayHostTheLastWindowsCloseEndsTheApplication) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Desktop desktop;  // no watcher on its bus
  ASSERT_TRUE(desktop.ready());
  bool shown = false;
  config_.setup = [&](zw::App& app) -> std::expected<void, std::string> {
    manage(app);
    auto main = zc::build_main_window(app, "main");
    if (!main) return std::unexpected(main.error());
    bg::background_set(app, true);
    shown = zc::is_window_visible(*main);
    main->destroy();  // the exit of closing the last window goes ahead
    return {};
  };
  auto code = zw::run(std::move(config_));
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_TRUE(logged(
      "warning background Tray icon failed: no tray on this desktop (no StatusNotifierWatcher)"));
}

}  // namespace
