// The quit negotiation against the real executable (browser window backend): scripted pages
// answer "zelto-prepare-quit" as the front end would, or refuse, or stay silent, and the tests
// watch what each window is asked, what `window_prepare_quit` answers and how the process ends,
// also at the end of the session (SIGTERM, logind's shutdown) and in background mode.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/desktop/logind_stand_in.h"
#include "platform/process.h"
#include "platform/random.h"
#include "tests/e2e_support.h"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace net = boost::asio;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using zelto::e2e::slurp;
using namespace std::chrono_literals;

const fs::path kZelto = fs::path(ZELTO_BINARY_DIR) / "zelto";

// What a page does with a quit request it receives.
enum class Manner {
  agree,           // receipt, then go ahead (and save in the later phases)
  refuse,          // receipt, then refuse
  silent,          // nothing at all
  receipt_only,    // a receipt and no answer
  answer_at_once,  // go ahead without a receipt
};

// One page of a window, connected to the bridge, on an I/O thread of its own: it answers quit
// requests by its manner (per phase) while the test calls commands.
class ScriptedPage {
 public:
  explicit ScriptedPage(const std::string& url) : ws_(ioc_), work_(ioc_.get_executor()) {
    const auto address = zelto::e2e::page_address(url);
    zelto::e2e::open_bridge(ioc_, ws_, address.port, address.secret);
    ws_.text(true);
    read();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~ScriptedPage() {
    disconnect();
    work_.reset();
    ioc_.stop();
    thread_.join();
  }

  void set_manner(std::string phase, Manner manner) {
    std::lock_guard lock(mutex_);
    manners_[std::move(phase)] = manner;
  }

  void send(const Json& message) {
    net::post(ioc_, [this, text = message.dump()] {
      if (gone_) return;
      out_.push_back(text);
      if (out_.size() == 1) write_next();
    });
  }

  std::uint64_t invoke(const std::string& command, Json args = Json::object()) {
    std::uint64_t id;
    {
      std::lock_guard lock(mutex_);
      id = ++next_id_;
    }
    send({{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", std::move(args)}});
    return id;
  }
  // The reply to the call `id`, or none within the limit.
  std::optional<Json> reply(std::uint64_t id, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return replies_.contains(id); });
    if (!replies_.contains(id)) return std::nullopt;
    return replies_[id];
  }
  std::optional<Json> call(const std::string& command, Json args = Json::object()) {
    return reply(invoke(command, std::move(args)));
  }

  struct Request {
    std::string id, phase;
    Clock::time_point at;
  };
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.phase);
    return out;
  }
  // Waits until `count` quit requests have arrived.
  bool wait_requests(std::size_t count, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }
  // Waits until the connection has ended (the window went or the process ended).
  bool wait_gone(std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return gone_flag_; });
  }

  // The page goes away as a crashed or reloaded one does.
  void disconnect() {
    net::post(ioc_, [this] {
      if (gone_) return;
      gone_ = true;
      beast::error_code ignored;
      ws_.next_layer().close(ignored);
    });
  }

 private:
  void read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        gone_ = true;
        std::lock_guard lock(mutex_);
        gone_flag_ = true;
        changed_.notify_all();
        return;
      }
      auto message = Json::parse(beast::buffers_to_string(buffer_.data()), nullptr, false);
      buffer_.consume(buffer_.size());
      handle(message);
      read();
    });
  }

  void handle(const Json& m) {
    if (!m.is_object()) return;
    if (m.value("t", "") == "reply") {
      std::lock_guard lock(mutex_);
      replies_[m["id"].get<std::uint64_t>()] = m;
      changed_.notify_all();
      return;
    }
    if (m.value("t", "") != "event" || m.value("event", "") != "zelto-prepare-quit") return;
    const auto& payload = m["payload"];
    Request request{payload["requestId"], payload["phase"], Clock::now()};
    Manner manner = Manner::agree;
    {
      std::lock_guard lock(mutex_);
      if (auto it = manners_.find(request.phase); it != manners_.end()) manner = it->second;
      requests_.push_back(request);
      changed_.notify_all();
    }
    auto answer = [&](bool accepted) {
      reply_to("window_answer_quit", {{"requestId", request.id}, {"accepted", accepted}});
    };
    if (manner == Manner::silent) return;
    if (manner != Manner::answer_at_once)
      reply_to("window_receive_quit", {{"requestId", request.id}});
    if (manner == Manner::agree || manner == Manner::answer_at_once) answer(true);
    if (manner == Manner::refuse) answer(false);
  }

  // An answer to a quit request, from the I/O thread.
  void reply_to(const std::string& command, Json args) {
    std::uint64_t id;
    {
      std::lock_guard lock(mutex_);
      id = ++next_id_;
    }
    out_.push_back(Json{{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump());
    if (out_.size() == 1) write_next();
  }

  void write_next() {
    ws_.async_write(net::buffer(out_.front()), [this](beast::error_code ec, std::size_t) {
      out_.pop_front();
      if (ec) {
        out_.clear();
        return;
      }
      if (!out_.empty()) write_next();
    });
  }

  net::io_context ioc_;
  beast::websocket::stream<net::ip::tcp::socket> ws_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::thread thread_;
  beast::flat_buffer buffer_;
  std::deque<std::string> out_;  // I/O thread only
  bool gone_ = false;            // I/O thread only

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Manner> manners_;
  std::map<std::uint64_t, Json> replies_;
  std::vector<Request> requests_;
  bool gone_flag_ = false;
  std::uint64_t next_id_ = 1000;
};

class QuitEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("zelto-quit-" + zelto::random::uuid_v4_simple());
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    env_ = {{"HOME", home_.string()},
            {"PATH", "/usr/bin:/bin"},
            {"XDG_RUNTIME_DIR", (home_ / "run").string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_STATE_HOME", (home_ / "state").string()},
            {"ZELTO_WINDOW_BACKEND", "browser"},
            {"ZELTO_BROWSER_URLS", (home_ / "urls").string()}};
  }
  void TearDown() override {
    pages_.clear();
    if (app_) {
      (void)app_->child.kill();
      (void)app_->child.wait();
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void start() {
    zelto::platform::Command command;
    command.program = kZelto.string();
    command.args = {"run"};
    command.env = env_;
    auto started = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::null_device);
    ASSERT_TRUE(started) << started.error().text();
    app_.emplace(std::move(*started));
  }

  // The URL of each window by label, once `count` windows are known.
  std::map<std::string, std::string> urls(std::size_t count) {
    std::map<std::string, std::string> out;
    for (int i = 0; i < 1000; ++i) {
      out.clear();
      std::istringstream lines(slurp(home_ / "urls"));
      for (std::string label, url; lines >> label >> url;) out[label] = url;
      if (out.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }

  // Starts the application with `count` windows ("main" first, then the `win-` ones in label
  // order, which is the order they are asked in) and connects a page to each of the first
  // `connected` of them.
  std::vector<ScriptedPage*> windows(std::size_t count, std::size_t connected) {
    start();
    auto known = urls(1);
    EXPECT_TRUE(known.contains("main"));
    auto main = std::make_unique<ScriptedPage>(known["main"]);
    for (std::size_t i = 1; i < count; ++i) {
      auto created = main->call("new_window");
      EXPECT_TRUE(created && (*created)["ok"] == true) << (created ? created->dump() : "");
    }
    known = urls(count);
    EXPECT_EQ(known.size(), count);
    std::vector<ScriptedPage*> out;
    pages_.push_back(std::move(main));
    out.push_back(pages_.back().get());
    for (const auto& [label, url] : known) {
      if (label == "main" || out.size() >= connected) continue;
      pages_.push_back(std::make_unique<ScriptedPage>(url));
      out.push_back(pages_.back().get());
      labels_.push_back(label);
    }
    return out;
  }

  int exit_code() { return app_->child.wait().value_or(-1); }
  std::string log_file() { return slurp(home_ / "state" / "zelto" / "logs" / "zelto.log"); }

  fs::path home_;
  std::map<std::string, std::string> env_;
  std::optional<zelto::platform::PipedProcess> app_;
  std::vector<std::unique_ptr<ScriptedPage>> pages_;
  std::vector<std::string> labels_;  // of the connected `win-` windows
};

using Phases = std::vector<std::string>;

TEST_F(QuitEndToEnd, ARefusalStopsTheQuitAndAnAcceptedOneExitsAfterEveryWindowSaved) {
  auto pages = windows(2, 2);
  ASSERT_EQ(pages.size(), 2u);
  auto& first = *pages[0];
  auto& second = *pages[1];
  ASSERT_TRUE(fs::exists(home_ / ".zelto" / "host.json"));

  // The first window refuses: the second is never asked, and windows can be made again.
  first.set_manner("confirm", Manner::refuse);
  EXPECT_EQ(first.call("window_prepare_quit")->at("value"), false);
  EXPECT_EQ(first.phases(), (Phases{"confirm"}));
  EXPECT_EQ(second.phases(), Phases{});
  auto created = first.call("new_window");
  EXPECT_EQ(created->at("ok"), true) << created->dump();

  // The first agrees, the second refuses: nobody is told to persist.
  first.set_manner("confirm", Manner::agree);
  second.set_manner("confirm", Manner::refuse);
  EXPECT_EQ(first.call("window_prepare_quit")->at("value"), false);
  EXPECT_EQ(first.phases(), (Phases{"confirm", "confirm"}));
  EXPECT_EQ(second.phases(), (Phases{"confirm"}));

  // A reply must come from the asked window: the second's answer for the first's request is
  // dropped, and the first's own answer still counts.
  first.set_manner("confirm", Manner::receipt_only);
  second.set_manner("confirm", Manner::answer_at_once);  // an answer without receipt ends the wait
  auto quit = first.invoke("window_prepare_quit");
  ASSERT_TRUE(first.wait_requests(3));
  const auto asked = first.requests().back().id;
  auto foreign = second.call("window_answer_quit", {{"requestId", asked}, {"accepted", false}});
  EXPECT_EQ(foreign->at("value"), nullptr);
  // Missing or mistyped arguments are refused and deliver nothing.
  auto mistyped = second.call("window_answer_quit", {{"requestId", asked}, {"accepted", "no"}});
  EXPECT_EQ(mistyped->at("ok"), false);
  EXPECT_EQ(second.call("window_receive_quit")->at("ok"), false);
  // While the negotiation runs, another one is refused at once and no window is made.
  EXPECT_EQ(second.call("window_prepare_quit")->at("value"), false);
  auto refused = second.call("new_window");
  EXPECT_EQ(refused->at("ok"), false);
  EXPECT_EQ(refused->at("error"), "Zelto is quitting.");
  EXPECT_EQ(second.phases(), (Phases{"confirm"}));  // still waiting for the first window
  auto own = first.call("window_answer_quit", {{"requestId", asked}, {"accepted", true}});
  EXPECT_EQ(own->at("value"), nullptr);

  auto accepted = first.reply(quit);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->at("value"), true);
  EXPECT_EQ(first.phases(), (Phases{"confirm", "confirm", "confirm", "persist"}));
  EXPECT_EQ(second.phases(), (Phases{"confirm", "confirm", "persist"}));
  // Request ids: a fresh v4 UUID each.
  std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (auto* page : pages)
    for (const auto& r : page->requests()) {
      EXPECT_TRUE(std::regex_match(r.id, uuid)) << r.id;
      ids.insert(r.id);
    }
  EXPECT_EQ(ids.size(), 7u);
  EXPECT_EQ(exit_code(), 0);
  app_.reset();
  EXPECT_FALSE(fs::exists(home_ / ".zelto" / "host.json"));
  // The third window (made above, with no page) was skipped in both phases, with a warning.
  auto log = log_file();
  EXPECT_NE(log.find("[warning] [window] quit: cannot reach window win-"), std::string::npos)
      << log;
  EXPECT_NE(log.find("The window's page is not connected."), std::string::npos);
}

TEST_F(QuitEndToEnd, ASilentWindowConsentsAfterTheReceiptDeadline) {
  auto pages = windows(1, 1);
  auto& page = *pages[0];
  page.set_manner("confirm", Manner::silent);
  page.set_manner("persist", Manner::agree);
  auto quit = page.invoke("window_prepare_quit");
  ASSERT_TRUE(page.wait_requests(2));
  auto requests = page.requests();
  auto waited = requests[1].at - requests[0].at;
  EXPECT_GE(waited, 4800ms);
  EXPECT_LT(waited, 7000ms);
  EXPECT_EQ(page.reply(quit)->at("value"), true);
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(QuitEndToEnd, AReceiptWithoutAnswerHoldsTheConfirmPhaseUntilTheWindowIsDestroyed) {
  auto pages = windows(2, 2);
  auto& first = *pages[0];
  auto& second = *pages[1];
  second.set_manner("confirm", Manner::receipt_only);
  auto quit = first.invoke("window_prepare_quit");
  ASSERT_TRUE(second.wait_requests(1));
  // Well past the receipt deadline the negotiation still waits.
  EXPECT_FALSE(first.reply(quit, 6500ms));
  EXPECT_EQ(first.phases(), (Phases{"confirm"}));
  EXPECT_EQ(first.call("plugin:window|destroy", {{"label", labels_[0]}})->at("ok"), true);
  EXPECT_EQ(first.reply(quit)->at("value"), true);
  EXPECT_EQ(first.phases(), (Phases{"confirm", "persist"}));
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(QuitEndToEnd, APageThatGoesAwayWhileAskedConsents) {
  auto pages = windows(2, 2);
  auto& first = *pages[0];
  auto& second = *pages[1];
  second.set_manner("confirm", Manner::receipt_only);
  auto quit = first.invoke("window_prepare_quit");
  ASSERT_TRUE(second.wait_requests(1));
  second.disconnect();  // as a crashed page's socket ends
  // The second window stays open but has no page: it is not asked to persist.
  EXPECT_EQ(first.reply(quit)->at("value"), true);
  EXPECT_EQ(second.phases(), (Phases{"confirm"}));
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(QuitEndToEnd, ThePersistPassEndsAboutTenSecondsAfterItStartsForAnyNumberOfWindows) {
  auto pages = windows(3, 3);
  ASSERT_EQ(pages.size(), 3u);
  for (auto* page : pages) page->set_manner("persist", Manner::receipt_only);
  auto quit = pages[0]->invoke("window_prepare_quit");
  for (auto* page : pages) ASSERT_TRUE(page->wait_requests(2));
  auto started = Clock::now();
  auto accepted = pages[0]->reply(quit);
  auto held = Clock::now() - started;
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->at("value"), true);
  EXPECT_GE(held, 9500ms);
  EXPECT_LT(held, 13000ms);
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(QuitEndToEnd, AReloadedPageIsAskedInPlaceOfTheOneBefore) {
  auto pages = windows(2, 1);
  auto& page = *pages[0];
  page.disconnect();
  ASSERT_TRUE(page.wait_gone());
  // The window's page again, as after a reload.
  ScriptedPage again(urls(2)["main"]);
  again.set_manner("confirm", Manner::agree);
  auto accepted = again.call("window_prepare_quit");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->at("value"), true);
  EXPECT_EQ(again.phases(), (Phases{"confirm", "persist"}));
  EXPECT_EQ(page.phases(), Phases{});
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(QuitEndToEnd, SigtermLetsEveryWindowSaveAndThenExits) {
  auto pages = windows(2, 2);
  for (auto* page : pages) page->set_manner("save", Manner::receipt_only);
  EXPECT_TRUE(app_->child.killer().signal(SIGTERM));
  for (auto* page : pages) ASSERT_TRUE(page->wait_requests(1));
  for (auto* page : pages) EXPECT_EQ(page->phases(), (Phases{"save"}));
  // The pass waits for the answers; a second SIGTERM does not.
  EXPECT_TRUE(app_->child.killer().signal(SIGTERM));
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(QuitEndToEnd, SigintExitsAtOnce) {
  auto pages = windows(1, 1);
  EXPECT_TRUE(app_->child.killer().signal(SIGINT));
  EXPECT_EQ(exit_code(), 0);
  EXPECT_TRUE(pages[0]->wait_gone());
  EXPECT_EQ(pages[0]->phases(), Phases{});
}

TEST_F(QuitEndToEnd, AShutdownLetsEveryWindowSaveBeforeItsDelayLockGoes) {
  zelto::desktop::testing::LogindStandIn bus;
  bus.start_logind();
  env_["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
  auto pages = windows(2, 2);
  const std::vector<std::string> delay = {"shutdown|Zelto|Saving the windows|delay"};
  ASSERT_TRUE(bus.wait_inhibitors(1));
  EXPECT_EQ(bus.inhibitors(), delay);

  for (auto* page : pages) page->set_manner("save", Manner::receipt_only);
  bus.prepare_for_shutdown(true);
  for (auto* page : pages) ASSERT_TRUE(page->wait_requests(1));
  // Both were asked and are saving: the shutdown is still held back.
  EXPECT_EQ(bus.inhibitors(), delay);
  for (auto* page : pages) {
    auto id = page->requests()[0].id;
    EXPECT_EQ(
        page->call("window_answer_quit", {{"requestId", id}, {"accepted", true}})->at("value"),
        nullptr);
  }
  EXPECT_TRUE(bus.wait_inhibitors(0));
  EXPECT_NE(log_file().find("[info] [window] quit: the session ends, saving"), std::string::npos);

  // Called off: a new lock for the next one.
  bus.prepare_for_shutdown(false);
  EXPECT_TRUE(bus.wait_inhibitors(1));
  EXPECT_EQ(bus.calls("Inhibit"), 2u);
  // With no page to ask, the lock goes at once.
  for (auto* page : pages) page->disconnect();
  for (auto* page : pages) ASSERT_TRUE(page->wait_gone());
  bus.prepare_for_shutdown(true);
  EXPECT_TRUE(bus.wait_inhibitors(0));

  // The windows have saved already: a SIGTERM now exits at once.
  EXPECT_TRUE(app_->child.killer().signal(SIGTERM));
  EXPECT_EQ(exit_code(), 0);
  for (auto* page : pages) EXPECT_EQ(page->phases(), (Phases{"save"}));
  app_.reset();
}

TEST_F(QuitEndToEnd, WithoutLogindTheEndOfTheSessionGoesUnnoticed) {
  zelto::desktop::testing::LogindStandIn bus;  // a system bus without logind
  env_["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
  auto pages = windows(1, 1);
  EXPECT_EQ(pages[0]->call("window_reveal")->at("ok"), true);  // setup is over
  for (int i = 0; i < 500 && log_file().find("goes unnoticed") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(log_file().find("[error] [window] quit: the end of the session goes unnoticed: "),
            std::string::npos)
      << log_file();
}

TEST_F(QuitEndToEnd, BackgroundModeWithoutATrayStartsAtLoginButLetsTheLastWindowClose) {
  auto pages = windows(1, 1);
  auto& page = *pages[0];
  const fs::path entry = home_ / "config" / "autostart" / "quarv.zelto.desktop";
  EXPECT_EQ(page.call("background_set", {{"on", true}})->at("value"), nullptr);
  EXPECT_NE(slurp(entry).find("Exec=\"" + kZelto.string() + "\" --background\n"), std::string::npos)
      << slurp(entry);
  EXPECT_EQ(page.call("background_set", {{"on", false}})->at("value"), nullptr);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(page.call("background_set", {{"on", true}})->at("value"), nullptr);
  EXPECT_EQ(page.call("background_hide_window")->at("value"), false);
  // The browser backend has no tray: closing the last window ends the application.
  page.invoke("plugin:window|destroy");  // its page goes with it, before any reply
  EXPECT_EQ(exit_code(), 0);
  app_.reset();
  EXPECT_NE(log_file().find("Tray icon failed: the tray needs the GTK window backend"),
            std::string::npos);
}

}  // namespace
