// A small application on the window shell for the tests: a few commands, a page that round-trips
// a call, and switches for what a test checks (a snapshot, local storage, a restart).
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assets/zelto_window_test_assets.h"
#include "platform/log.h"
#include "platform/window/app.h"

namespace zw = zelto::window;
using Json = zw::Json;

namespace {

// Filled by main from the command line and then copied into the hooks, so no hook depends on
// main's local. An empty string means the switch was not given: no report is written, no picture
// taken, no restart tried.
struct Options {
  std::string token;
  std::string report;
  std::string snapshot;
  std::string restart_marker;
  std::string image;
  std::string scenario;
  std::string scenario_arg;
  std::string title;
  std::string page = "index.html";  // the main window's page, below the assets' root
  std::filesystem::path data_dir;
  bool second_window = false;
  bool show = false;
};

// What `record` was given, in order of arrival; `recorded` answers with the whole list. It lives
// in the managed state, so calls from different windows share one list.
struct Recorded {
  std::vector<Json> values;
};

// A channel kept by the application beyond its call, as a terminal's output channel is.
struct Held {
  // Guards `channel`: `hold_channel` replaces it and `send_held` uses and may clear it, both with
  // this lock taken.
  std::mutex mutex;
  std::optional<zw::Channel> channel;
};

// Adds one JSON document as one line. The temporary stream is closed at the end of the statement,
// so the line is in the file before a following exit, and append mode lets several runs share one
// report.
void append_report(const Options& o, const Json& line) {
  if (o.report.empty()) return;
  std::ofstream(o.report, std::ios::app) << line.dump() << "\n";
}

// Returns whether the command is known, not whether it succeeded: a rejected call is still true.
// For an unknown name it returns false and leaves the reply unanswered.
bool handle(zw::App& app, zw::Invoke& call, const Options& o) {
  const std::string& cmd = call.command;
  const Json& args = call.args;
  if (cmd == "test_config") {
    call.reply.resolve({{"token", o.token},
                        {"label", call.window.label},
                        {"image", o.image},
                        {"scenario", o.scenario},
                        {"arg", o.scenario_arg}});
  } else if (cmd == "echo") {
    call.reply.resolve(args.value("value", Json()));
  } else if (cmd == "fail") {
    // Rejects with an object, where the other failures here reject with plain text, so that a page
    // can check that an error's fields come through.
    call.reply.reject({{"code", "sessionNotFound"}, {"message", "No session runs under t1"}});
  } else if (cmd == "record") {
    app.state<Recorded>().values.push_back(args.value("n", Json()));
    call.reply.resolve(nullptr);
  } else if (cmd == "recorded") {
    call.reply.resolve(app.state<Recorded>().values);
  } else if (cmd == "stream" || cmd == "stream_json") {
    // A missing `onData` turns into null and takes the same error path as a malformed one.
    auto channel = app.parse_channel_arg(call.window, args.value("onData", Json()));
    if (!channel) {
      call.reply.reject(fmt::format("invalid args `onData` for command `{}`: {}", cmd,
                                    zw::message(channel.error())));
      return true;
    }
    // Without a count three items are sent; zero or less sends none, yet the reply still carries
    // the channel's id.
    int count = args.value("count", 3);
    // `cmd` and `args` are references into `call`, which the posted task may outlive, so the task
    // gets plain copies of what it needs, the reply among them.
    bool json = cmd == "stream_json";
    // A task: answers at once, then sends from the run time; dropping the handle ends the channel.
    app.runtime().post([channel = *channel, count, json, reply = call.reply] {
      reply.resolve(channel.id());
      for (int i = 0; i < count; ++i) {
        if (json) {
          (void)channel.send_json({{"n", i}});
        } else {
          // Two bytes per item, the index cut to its low byte and a fixed marker: item 2 is 02 AB,
          // and item 258 would be 02 AB again.
          std::uint8_t bytes[] = {static_cast<std::uint8_t>(i), 0xAB};
          (void)channel.send_bytes(bytes);
        }
      }
    });
  } else if (cmd == "hold_channel") {
    auto channel = app.parse_channel_arg(call.window, args.value("onData", Json()));
    if (!channel) {
      call.reply.reject(std::string(zw::message(channel.error())));
      return true;
    }
    std::lock_guard lock(app.state<Held>().mutex);
    app.state<Held>().channel = *channel;
    call.reply.resolve(nullptr);
  } else if (cmd == "send_held") {
    std::lock_guard lock(app.state<Held>().mutex);
    auto& held = app.state<Held>().channel;
    if (!held) {
      call.reply.reject("no channel is held");
      return true;
    }
    // A failed send still resolves, with the error's message in place of "sent", so the page can
    // tell it from having no channel, which rejects.
    auto sent = held->send_json(args.value("value", Json()));
    call.reply.resolve(sent ? Json("sent") : Json(std::string(zw::message(sent.error()))));
    // Dropped after the send, so one call can deliver a last value and then let go of the channel.
    // `held` refers into the shared state, hence still under the lock.
    if (args.value("drop", false)) held.reset();
  } else if (cmd == "emit_to") {
    app.emit_to(args.value("target", ""), args.value("event", ""), args.value("payload", Json()));
    call.reply.resolve(nullptr);
  } else if (cmd == "emit_all") {
    app.emit(args.value("event", ""), args.value("payload", Json()));
    call.reply.resolve(nullptr);
  } else if (cmd == "build_window") {
    zw::WindowOptions w;
    w.label = args.value("label", "");
    auto built = app.build_window(w);
    if (!built) {
      call.reply.reject(std::string(zw::message(built.error())));
    } else {
      call.reply.resolve(nullptr);
    }
  } else if (cmd == "log") {
    // The text is passed as an argument, not as the format, so braces in it are printed as they
    // are. Setup has added the application's log sink by then.
    zelto::log::target("test")->warn("{}", args.value("message", ""));
    call.reply.resolve(nullptr);
  } else if (cmd == "hide_window" || cmd == "reveal_window") {
    if (auto w = app.window(call.window.label)) {
      if (cmd == "hide_window") {
        w->hide();
      } else {
        w->unminimize();
        w->show();
        w->set_focus();
      }
    }
    call.reply.resolve(nullptr);
  } else if (cmd == "report") {
    append_report(o, args);
    call.reply.resolve(nullptr);
  } else if (cmd == "page_ready") {
    // Answered before the picture is started, so the page does not wait for it. Without
    // `--snapshot` the application simply keeps running.
    call.reply.resolve(nullptr);
    if (o.snapshot.empty()) return true;
    auto window = app.window(call.window.label);
    if (!window) return true;
    // Let the page paint what it just changed before the picture is taken.
    auto snapshot = o.snapshot;
    app.runtime().post([app, window = *window, snapshot]() mutable {
      // Sleeping here holds up a run-time thread and not the UI thread, which has to stay free for
      // the page to paint.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      window.snapshot_png([app, snapshot](std::expected<std::vector<std::uint8_t>, zw::Error> png) {
        if (!png) {
          std::fprintf(stderr, "snapshot failed: %s\n",
                       std::string(zw::message(png.error())).c_str());
          app.exit(3);
          return;
        }
        // The stream is a temporary and closes at the end of this statement, so the picture is
        // complete on disk before the exit is asked for.
        std::ofstream(snapshot, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()),
                   static_cast<std::streamsize>(png->size()));
        app.exit(0);
      });
    });
  } else if (cmd == "exit") {
    call.reply.resolve(nullptr);
    app.exit(args.value("code", 0));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<std::string> all(argv, argv + argc);
  for (std::size_t i = 1; i < all.size(); ++i) {
    // Steps `i` past the value, so the value is not read as a switch itself: `--token --show`
    // makes "--show" the token. A switch at the very end gets an empty string, the same as not
    // being given.
    auto next = [&] { return i + 1 < all.size() ? all[++i] : std::string(); };
    if (all[i] == "--token")
      o.token = next();
    else if (all[i] == "--report")
      o.report = next();
    else if (all[i] == "--snapshot")
      o.snapshot = next();
    else if (all[i] == "--restart-once")
      o.restart_marker = next();
    else if (all[i] == "--data-dir")
      o.data_dir = next();
    else if (all[i] == "--image")
      o.image = next();
    else if (all[i] == "--page")
      o.page = next();
    else if (all[i] == "--scenario")
      o.scenario = next();
    else if (all[i] == "--arg")
      o.scenario_arg = next();
    else if (all[i] == "--title")
      o.title = next();
    else if (all[i] == "--second-window")
      o.second_window = true;
    else if (all[i] == "--show")
      o.show = true;
  }

  zw::AppConfig config;
  config.assets = zelto::assets::zelto_window_test_assets();
  config.webview_data_dir = o.data_dir;
  config.argv = all;
  config.runtime_threads = 2;
  config.invoke = [o](zw::App& app, zw::Invoke& call) { return handle(app, call, o); };
  config.setup = [o](zw::App& app) -> std::expected<void, std::string> {
    zelto::log::add_sink(app.log_sink());
    // Both must be managed before a window exists, since its page may call `record` or
    // `hold_channel` at once and state() on an unmanaged type ends the process.
    app.manage(std::make_shared<Recorded>());
    app.manage(std::make_shared<Held>());
    // The marker file carries the memory from one run to the next: the first run creates it and
    // restarts, the second finds it, reports and exits with 0. Neither opens a window.
    if (!o.restart_marker.empty()) {
      if (!std::filesystem::exists(o.restart_marker)) {
        std::ofstream(o.restart_marker) << "first run\n";
        app.restart();
        return {};
      }
      append_report(o, {{"restarted", true}});
      app.exit(0);
      return {};
    }
    zw::WindowOptions main_window;
    main_window.label = "main";
    main_window.path = o.page;
    main_window.visible = o.show;
    main_window.title = o.title;
    if (auto built = app.build_window(main_window); !built) {
      return std::unexpected(std::string(zw::message(built.error())));
    }
    if (o.second_window) {
      zw::WindowOptions second;
      second.label = "win-1";
      if (auto built = app.build_window(second); !built) {
        return std::unexpected(std::string(zw::message(built.error())));
      }
    }
    return {};
  };
  // What became of the windows, for the tests of close requests.
  config.window_event = [o](zw::App&, const zw::Window& w, zw::WindowEvent& event) {
    if (event.kind == zw::WindowEvent::Kind::destroyed)
      append_report(o, {{"destroyed", w.label()}});
  };
  config.run_event = [o](zw::App&, zw::RunEvent& event) {
    if (event.kind == zw::RunEvent::Kind::exit) {
      append_report(o, {{"exit", *event.code}});
    }
  };
  zw::run_and_exit(std::move(config));
}
