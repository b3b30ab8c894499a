// The application core in process with the browser backend (no display needed): managed state,
// the run loop's exit requests, run_on_main_sync, replies answered once, and the run time's pools.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include "platform/window/app.h"
#include "platform/window/core.h"

namespace zw = zelto::window;
namespace fs = std::filesystem;

namespace {

// Runs the core with the browser backend. A test sets its hooks in `config_` and then moves it
// into run(), so one fixture object serves one run.
class WindowCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time from sharing the
    // file.
    urls_ = fs::temp_directory_path() / ("zelto-core-" + std::to_string(::getpid()) + ".urls");
    ::setenv("ZELTO_BROWSER_URLS", urls_.c_str(), 1);
    config_.backend = zw::BackendKind::browser;
    config_.runtime_threads = 2;
  }
  void TearDown() override { fs::remove(urls_); }

  fs::path urls_;
  zw::AppConfig config_;
};

struct Counter {
  int value = 0;
};

// The second manage() is refused and leaves the first object in place, so the value is 4 and not
// 9. state() gives access to the object itself: the 5 written through it is what the next lookup
// sees. The exit code 3 coming out of run() also shows that setup ran to its end.
TEST_F(WindowCore, ManagedStateIsOnePerTypeAndFoundByType) {
  config_.setup = [](zw::App& app) -> std::expected<void, std::string> {
    EXPECT_EQ(app.try_state<Counter>(), nullptr);
    EXPECT_TRUE(app.manage(std::make_shared<Counter>(Counter{4})));
    EXPECT_FALSE(app.manage(std::make_shared<Counter>(Counter{9})));
    EXPECT_EQ(app.state<Counter>().value, 4);
    app.state<Counter>().value = 5;
    EXPECT_EQ(app.try_state<Counter>()->value, 5);
    app.exit(3);
    return {};
  };
  EXPECT_EQ(zw::run(std::move(config_)), 3);
}

TEST_F(WindowCore, StateOfAnUnmanagedTypeEndsTheProcess) {
  // The threadsafe style starts the test program afresh for the dying child instead of carrying on
  // in a plain fork, which matters for code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  config_.setup = [](zw::App& app) -> std::expected<void, std::string> {
    (void)app.state<Counter>();
    return {};
  };
  EXPECT_DEATH((void)zw::run(std::move(config_)),
               "state\\(\\) called before manage\\(\\) for .*Counter");
}

TEST_F(WindowCore, SetupErrorEndsTheStart) {
  config_.setup = [](zw::App&) -> std::expected<void, std::string> {
    return std::unexpected("the first window could not be built");
  };
  auto result = zw::run(std::move(config_));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the first window could not be built");
}

// Closing the last window asks to exit without a code, which the hook may refuse; an exit asked for
// with a code goes on to the exit event, once.
TEST_F(WindowCore, ExitRequestsCanBePreventedAndTheExitComesOnce) {
  std::vector<std::string> seen;
  config_.setup = [](zw::App& app) -> std::expected<void, std::string> {
    zw::WindowOptions main;
    main.label = "main";
    auto window = app.build_window(main);
    if (!window) return std::unexpected(std::string(zw::message(window.error())));
    // A label is taken while its window is open; a second window under it is refused and the first
    // is left alone, as the later "destroyed main" shows.
    EXPECT_EQ(app.build_window(main).error(), zw::Error::window_exists);
    // After setup, as the user closing the window would.
    app.run_on_main([window = *window] { window.destroy(); });
    return {};
  };
  config_.window_event = [&](zw::App&, const zw::Window& w, zw::WindowEvent& e) {
    if (e.kind == zw::WindowEvent::Kind::destroyed) seen.push_back("destroyed " + w.label());
  };
  // Traces the run: destroying the window leads to a request without a code, which is refused;
  // exit() with the restart code then leads to a second request, which is let through to the exit
  // event.
  config_.run_event = [&](zw::App& app, zw::RunEvent& e) {
    switch (e.kind) {
      case zw::RunEvent::Kind::ready:
        seen.push_back("ready");
        break;
      case zw::RunEvent::Kind::exit_requested:
        seen.push_back(e.code ? "exit requested " + std::to_string(*e.code) : "exit requested");
        if (!e.code) {
          e.prevent_exit();
          // Still running with no window: an exit with a code is not held back.
          app.exit(zw::kRestartExitCode);
          // Comes after an exit that already has a code, so it changes nothing: `seen` has no
          // request with 1, and run() returns the restart code.
          app.exit(1);
        }
        break;
      case zw::RunEvent::Kind::exit:
        seen.push_back("exit " + std::to_string(*e.code));
        break;
    }
  };
  EXPECT_EQ(zw::run(std::move(config_)), zw::kRestartExitCode);
  EXPECT_EQ(seen, (std::vector<std::string>{"ready", "destroyed main", "exit requested",
                                            "exit requested 2147483647", "exit 2147483647"}));
}

// One worker queues fifty closures and then a synchronous one behind them. When the last returns,
// the fifty before it have run, so the exit cannot cut them off. `order` needs no lock, as the
// closures touch it on the UI thread and the test reads it after run() has returned.
TEST_F(WindowCore, RunOnMainSyncRunsOnTheUiThreadInOrder) {
  std::vector<int> order;
  std::atomic<bool> on_main{false};
  config_.setup = [&](zw::App& app) -> std::expected<void, std::string> {
    app.runtime().post([&, app] {
      for (int i = 0; i < 50; ++i) app.run_on_main([&, i] { order.push_back(i); });
      app.run_on_main_sync([&] { on_main = app.on_main_thread(); });
      app.exit(0);
    });
    return {};
  };
  EXPECT_EQ(zw::run(std::move(config_)), 0);
  EXPECT_TRUE(on_main);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

// A task that waits for the UI thread while the application exits must not hang the exit.
TEST_F(WindowCore, WaitingForTheUiThreadAfterTheLoopEndedReturns) {
  // `ran` tells whether the closure was executed, `returned` whether the waiting call came back.
  // The test wants the second without the first.
  std::atomic<bool> ran{false}, returned{false};
  config_.setup = [&](zw::App& app) -> std::expected<void, std::string> {
    std::latch started(1);
    app.runtime().post([&, app] {
      started.count_down();
      // Gives the loop time to end, so that the call below finds no UI thread left to run its
      // closure.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      app.run_on_main_sync([&] { ran = true; });
      returned = true;
    });
    // Holds setup until the task has begun; otherwise the exit could come before the task was
    // picked up, and nothing would be waiting.
    started.wait();
    app.exit(0);
    return {};
  };
  EXPECT_EQ(zw::run(std::move(config_)), 0);
  // Holds only if run() waits for tasks in progress before it returns; the task sets the flag some
  // 200 ms after the exit was asked for.
  EXPECT_TRUE(returned);
  EXPECT_FALSE(ran);
}

// Ids from 1; only the page connection that made an entry finds or releases it, and releasing a
// page or a window lets go of exactly what it held.
TEST(WindowResources, OwnedByTheirPageAndReleasedWithIt) {
  zw::ResourceTable table;
  std::vector<std::string> gone;
  // Makes an object whose deleter notes its name, so `gone` lists the objects in the order in
  // which their last reference went away.
  auto object = [&](std::string name) {
    return std::shared_ptr<void>(new int(0), [&gone, name](void* p) {
      gone.push_back(name);
      delete static_cast<int*>(p);
    });
  };
  // The first two share a window label but differ in the page connection, which is what tells a
  // page's entries from those of another page in the same window.
  const zw::CallingWindow main1{"main", 1}, main2{"main", 2}, other{"win-1", 3};
  auto image = table.add(main1, "image", object("image"));
  auto watch = table.add(main1, "watch", object("watch"));
  auto later = table.add(main2, "image", object("later"));
  auto theirs = table.add(other, "menu", object("theirs"));
  // Ids count on across windows and pages: image 1, watch 2, later 3, theirs 4.
  EXPECT_EQ(image, 1u);
  EXPECT_EQ(theirs, 4u);

  // The kind is an optional extra check: the right id with the wrong kind finds nothing.
  EXPECT_NE(table.find_any(main1, image), nullptr);
  EXPECT_NE(table.find_any(main1, image, "image"), nullptr);
  EXPECT_EQ(table.find_any(main1, image, "watch"), nullptr);
  EXPECT_EQ(table.kind_of(main1, watch), "watch");
  // In turn: another window, another page of the same window, an entry that belongs to someone
  // else, and an id not given out. They look alike to the caller, so an id's existence is not
  // revealed.
  for (const auto& [who, rid] : std::vector<std::pair<zw::CallingWindow, zw::ResourceId>>{
           {other, image}, {main2, image}, {main1, theirs}, {main1, 99}}) {
    EXPECT_EQ(table.find_any(who, rid), nullptr) << who.label << " " << rid;
    EXPECT_FALSE(table.release(who, rid)) << who.label << " " << rid;
  }
  EXPECT_TRUE(gone.empty());

  EXPECT_TRUE(table.release(main1, image));
  EXPECT_FALSE(table.release(main1, image));
  EXPECT_EQ(gone, std::vector<std::string>{"image"});
  // Takes "watch", the one entry page 1 still has; page 2 of the same window keeps "later" until
  // the whole window is released below.
  table.release_page("main", 1);
  EXPECT_EQ(gone, (std::vector<std::string>{"image", "watch"}));
  EXPECT_NE(table.find_any(main2, later), nullptr);
  table.release_window("main");
  EXPECT_EQ(gone.back(), "later");
  EXPECT_NE(table.find_any(other, theirs), nullptr);
  // Ids are not given out again.
  EXPECT_EQ(table.add(main1, "image", object("fresh")), 5u);
  // Also needed for the test itself: `gone` is destroyed before `table`, so an object still in the
  // table would have its deleter write to a dead vector. The five are image, watch, later, theirs
  // and fresh.
  table.release_all();
  EXPECT_EQ(gone.size(), 5u);
  EXPECT_EQ(zw::ResourceTable::unknown(7), "resource id 7 is unknown");
}

TEST(WindowReply, AnsweredOnceAndRejectedWhenDropped) {
  // Declared outside the blocks because a slot may still send from its destructor, at the end of
  // its block.
  std::vector<std::pair<bool, zw::Json>> sent;
  {
    auto slot = std::make_shared<zw::Reply::Slot>();
    slot->send = [&](bool ok, zw::Json v) { sent.emplace_back(ok, std::move(v)); };
    zw::Reply reply(slot);
    zw::Reply copy = reply;
    // Leaves the two replies as the slot's owners. They share one answered state, so the resolve
    // below counts and the later reject through the copy is ignored.
    slot.reset();
    reply.resolve(1);
    copy.reject("late");
    EXPECT_TRUE(copy.answered());
  }
  {
    auto slot = std::make_shared<zw::Reply::Slot>();
    // No reply is made from this slot; letting it go unanswered at the end of the block is what
    // sends the rejection.
    slot->send = [&](bool ok, zw::Json v) { sent.emplace_back(ok, std::move(v)); };
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (std::pair<bool, zw::Json>{true, 1}));
  EXPECT_EQ(sent[1], (std::pair<bool, zw::Json>{false, "The command ended without an answer."}));
}

// Work that waits for other blocking work must not starve it: every one of these waits until all
// have started, which only a pool that grows can satisfy.
TEST(WindowRuntime, BlockingPoolGrowsSoWaitingWorkCannotStarveIt) {
  // Two threads for ordinary tasks against 24 waiters in the blocking pool: with a fixed pool
  // smaller than 24, the latch would not open.
  zw::Runtime runtime(2);
  constexpr int kWaiters = 24;
  std::latch all_started(kWaiters);
  std::vector<std::future<int>> done;
  for (int i = 0; i < kWaiters; ++i) {
    done.push_back(runtime.spawn_blocking([&, i] {
      all_started.arrive_and_wait();
      return i;
    }));
  }
  for (int i = 0; i < kWaiters; ++i) {
    // The limit turns starvation into a reported failure, where get() alone would wait without
    // end.
    ASSERT_EQ(done[i].wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(done[i].get(), i);
  }
  // Waiting all at once takes a thread for each waiter, so 24 is the least possible; the pool may
  // have made more.
  EXPECT_GE(runtime.blocking().thread_count(), static_cast<std::size_t>(kWaiters));
  EXPECT_EQ(runtime.spawn([] { return 7; }).get(), 7);
}

TEST(WindowRuntime, IdleBlockingThreadsEnd) {
  zw::BlockingPool pool(std::chrono::milliseconds(20));
  std::promise<void> ran;
  pool.post([&] { ran.set_value(); });
  // Makes sure the pool has had a thread. Without this the count could be 0 because nothing had
  // started yet, and the test would prove nothing.
  ran.get_future().wait();
  // Polls for up to 500 times 10 ms, about 5 s, far above the idle limit of 20 ms, so that a busy
  // machine does not fail the test.
  for (int i = 0; i < 500 && pool.thread_count() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(pool.thread_count(), 0u);
}

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // In and out: the room in the buffer before the call, the bytes written after it. The resize
  // then cuts the buffer to the real length.
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

TEST(WindowAssets, LookupDecodingAndMediaTypes) {
  auto index = compress("<!doctype html>");
  auto script = compress("export {};");
  const zw::Asset assets[] = {
      {"/app.js", script, 10}, {"/index.html", index, 15}, {"/x/y.css", index, 14}};
  zw::AssetTable table{assets};
  struct Case {
    std::string_view request;
    std::string_view found;  // empty: nothing
  };
  // A query or fragment is cut off, and both "/" and the empty path mean the index. Dot segments
  // are not resolved but find nothing, and the comparison minds case and needs the leading slash.
  for (auto [request, found] : std::initializer_list<Case>{{"/", "/index.html"},
                                                           {"", "/index.html"},
                                                           {"/index.html?v=1#top", "/index.html"},
                                                           {"/app.js", "/app.js"},
                                                           {"/x/y.css", "/x/y.css"},
                                                           {"/x/../app.js", ""},
                                                           {"/./app.js", ""},
                                                           {"app.js", ""},
                                                           {"/missing.js", ""},
                                                           {"/APP.js", ""}}) {
    const zw::Asset* a = zw::find_asset(table, request);
    EXPECT_EQ(a ? a->path : "", found) << request;
  }
  // The text has 15 bytes, as recorded for this entry. The third entry holds the same data but
  // records 14.
  EXPECT_EQ(zw::decode_asset(assets[1]), "<!doctype html>");
  // A recorded size that does not match the data is a damaged asset, not a short page.
  EXPECT_EQ(zw::decode_asset(assets[2]), std::nullopt);
  EXPECT_EQ(zw::media_type("/index.html"), "text/html; charset=utf-8");
  // The extension is compared without regard to case. In the last line below the dot belongs to a
  // directory, so README has no extension and gets the general type.
  EXPECT_EQ(zw::media_type("/main-Q4F3.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(zw::media_type("/fonts/roboto.woff2"), "font/woff2");
  EXPECT_EQ(zw::media_type("/a.b/README"), "application/octet-stream");
}

TEST(WindowAssets, LocalFileAddressesAndScope) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view encoded;
    std::optional<std::string> file;
  };
  // One leading slash is removed and the rest decoded, so "/%2Fhome" becomes "/home". The raw NUL
  // case needs the `sv` suffix: as a plain C string it would end at the NUL and decode to the
  // valid path "/a".
  for (const auto& [encoded, file] : std::initializer_list<Case>{
           {"/%2Fhome%2Fu%2Fbg%20one.png", "/home/u/bg one.png"},
           {"/%2Fhome%2Fu%2Fbg.png?x=1", "/home/u/bg.png"},
           {"/home/u", std::nullopt},  // not absolute once the leading slash is gone
           {"/%2Fa%00b", std::nullopt},
           {"/%2Fa\0b"sv, std::nullopt},
           {"/%2Fa%zz", std::nullopt},
           {"/%2Fa%2", std::nullopt}}) {
    auto got = zw::asset_file_of(encoded);
    EXPECT_EQ(got ? std::optional(got->string()) : std::nullopt, file) << encoded;
  }
  zw::AppConfig config;
  config.webview_data_dir = "/tmp/zelto-scope/webview";
  // Whatever is not under the webview's own data may be touched. The test is by path component, so
  // "webview-not" is outside although it begins with the same letters, and ".." is resolved before
  // comparing. A relative path is refused.
  EXPECT_TRUE(zw::page_may_touch(config, "/tmp/zelto-scope/other/file"));
  EXPECT_TRUE(zw::page_may_touch(config, "/tmp/zelto-scope/webview-not"));
  EXPECT_FALSE(zw::page_may_touch(config, "/tmp/zelto-scope/webview"));
  EXPECT_FALSE(zw::page_may_touch(config, "/tmp/zelto-scope/webview/data/x"));
  EXPECT_FALSE(zw::page_may_touch(config, "/tmp/zelto-scope/other/../webview/x"));
  EXPECT_FALSE(zw::page_may_touch(config, "relative/path"));

  // The file route serves less: no process's files, no secret nor the temporary files beside it.
  config.route_secrets = {"/tmp/zelto-scope/data/host.json"};
  // A secret is matched by its full normalized path: "./host.json" is still refused, while a
  // host.json in another directory is served. A name that goes on with a dot after the secret's
  // name is refused as well, but "host.jsonx" is a different file.
  for (const auto& [path, served] : std::initializer_list<std::pair<const char*, bool>>{
           {"/tmp/zelto-scope/data/bg.png", true},
           {"/tmp/zelto-scope/data/host.json", false},
           {"/tmp/zelto-scope/data/./host.json", false},
           {"/tmp/zelto-scope/data/host.json.0123abcd.new", false},
           {"/tmp/zelto-scope/data/host.jsonx", true},
           {"/tmp/zelto-scope/other/host.json", true},
           {"/proc/self/environ", false},
           {"/proc/1/cmdline", false},
           {"/tmp/zelto-scope/webview/x.png", false}}) {
    EXPECT_EQ(zw::route_may_serve(config, path), served) << path;
  }
  // What could run as the page's script, module, document or style goes as bytes.
  for (const auto& [path, type] : std::initializer_list<std::pair<const char*, std::string_view>>{
           {"/x/a.js", "application/octet-stream"},
           {"/x/a.MJS", "application/octet-stream"},
           {"/x/a.html", "application/octet-stream"},
           {"/x/a.css", "application/octet-stream"},
           {"/x/a.json", "application/octet-stream"},
           {"/x/a.wasm", "application/octet-stream"},
           {"/x/a.png", "image/png"},
           {"/x/a.svg", "image/svg+xml"},
           {"/x/a.woff2", "font/woff2"}}) {
    // Differs on purpose from media_type(), which names text/html or text/javascript for such
    // files; images and fonts keep their types.
    EXPECT_EQ(zw::route_media_type(path), type) << path;
  }
}

}  // namespace
