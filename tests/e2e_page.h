#pragma once
// A page of one window of the real executable, talking to its bridge as the front end does, and the
// fixture that starts the executable with the browser window backend in a home of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/random.h"
#include "platform/window/bridge_frame.h"
#include "tests/e2e_support.h"

namespace zelto::e2e {

// One page of one window: its calls (which may stay open while it does other things), the text
// messages it hears, the terminal bytes of its channels (by channel id, after the message header),
// each channel's messages whole (after the channel and index) and the channels ended.
class Page {
 public:
  // `limit` is how long a pump waits by default.
  explicit Page(const std::string& url, std::chrono::milliseconds limit = std::chrono::seconds(10))
      : limit_(limit), ws_(ioc_) {
    const auto address = page_address(url);
    open_bridge(ioc_, ws_, address.port, address.secret);
  }

  // Sends a call without waiting for its reply; `args` is the argument object's text as it goes out
  // (for what a JSON value cannot hold).
  std::uint64_t send_text(const std::string& command, const std::string& args) {
    const auto id = ++next_id_;
    ws_.text(true);
    ws_.write(boost::asio::buffer(R"({"t":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" +
                                  command + R"(","args":)" + args + "}"));
    return id;
  }
  std::uint64_t send(const std::string& command, const nlohmann::json& args) {
    return send_text(command, args.dump());
  }
  nlohmann::json reply_of(std::uint64_t id) const {
    for (auto& m : texts)
      if (m.value("t", "") == "reply" && m.value("id", 0u) == id) return m;
    return nullptr;
  }
  nlohmann::json wait_reply(std::uint64_t id) { return wait_reply(id, limit_); }
  nlohmann::json wait_reply(std::uint64_t id, std::chrono::milliseconds limit) {
    pump([&] { return !reply_of(id).is_null(); }, limit);
    return reply_of(id);
  }
  nlohmann::json call(const std::string& command,
                      const nlohmann::json& args = nlohmann::json::object()) {
    return wait_reply(send(command, args));
  }
  nlohmann::json call_text(const std::string& command, const std::string& args) {
    return wait_reply(send_text(command, args));
  }

  // Reads until `done` holds or the limit passes; false then.
  bool pump(const std::function<bool()>& done) { return pump(done, limit_); }
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    namespace beast = boost::beast;
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      beast::flat_buffer buffer;
      std::optional<beast::error_code> result;
      ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
      ioc_.restart();
      ioc_.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now()));
      if (!result) {
        ws_.next_layer().cancel();
        ioc_.restart();
        ioc_.run();
        return done();
      }
      if (*result) return false;
      std::string data = beast::buffers_to_string(buffer.data());
      if (ws_.got_text()) {
        auto m = nlohmann::json::parse(data);
        if (m.value("t", "") == "end") ended.push_back(m["channel"]);
        texts.push_back(std::move(m));
      } else {
        window::for_each_channel_message(data,
                                         [&](std::string_view m) { take_channel_message(m); });
      }
    }
    return true;
  }

  bool wait_output(std::uint32_t channel, const std::string& needle) {
    return pump([&] { return output[channel].find(needle) != std::string::npos; });
  }
  // The last event of the name heard, once one came.
  std::optional<nlohmann::json> wait_event(const std::string& name) {
    std::optional<nlohmann::json> found;
    pump([&] {
      for (auto& m : texts)
        if (m.value("t", "") == "event" && m.value("event", "") == name) found = m;
      return found.has_value();
    });
    return found;
  }
  // The events of the name heard so far, whole and as their payloads.
  std::vector<nlohmann::json> events(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (auto& m : texts)
      if (m.value("t", "") == "event" && m.value("event", "") == name) out.push_back(m);
    return out;
  }
  std::vector<nlohmann::json> payloads(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (auto& m : events(name)) out.push_back(m["payload"]);
    return out;
  }
  bool wait_events(const std::string& name, std::size_t count) {
    return pump([&] { return events(name).size() >= count; });
  }

  std::vector<nlohmann::json> texts;
  std::map<std::uint32_t, std::string> output;
  std::map<std::uint32_t, std::vector<std::string>> messages;
  std::vector<std::uint32_t> ended;

 private:
  // [u32 channel][u32 index] then the message: [u32 number][u8 kind](+[u16 cols][u16 rows])
  void take_channel_message(std::string_view data) {
    if (data.size() >= 8) messages[window::frame_u32(data, 0)].emplace_back(data.substr(8));
    if (data.size() < 13) return;
    std::uint32_t channel = window::frame_u32(data, 0);
    std::size_t header = static_cast<std::uint8_t>(data[12]) == 0 ? 13 : 17;
    if (data.size() >= header) output[channel] += data.substr(header);
  }

  std::chrono::milliseconds limit_;
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  std::uint64_t next_id_ = 0;
};

// A page that reads the bridge one text message at a time: calls answered by their reply's value
// (or the rejection as {"rejected": ...}), and the messages read past kept in `seen`.
class MessagePage {
 public:
  // `reply_limit` is how long a reply waits for each next message.
  explicit MessagePage(const std::string& url,
                       std::chrono::milliseconds reply_limit = std::chrono::seconds(60))
      : reply_limit_(reply_limit), ws_(ioc_) {
    const auto address = page_address(url);
    open_bridge(ioc_, ws_, address.port, address.secret);
  }

  void send(const nlohmann::json& message) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(message.dump()));
  }
  // Sends a call without waiting for its reply.
  std::uint64_t send(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    const auto id = ++next_id_;
    send(nlohmann::json{{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}});
    return id;
  }
  // The call's reply value, or the rejection as {"rejected": ...}; other messages are kept.
  nlohmann::json reply(std::uint64_t id) {
    for (auto it = replies_.begin(); it != replies_.end(); ++it)
      if ((*it)["id"] == id) {
        auto m = *it;
        replies_.erase(it);
        return value_of(m);
      }
    for (;;) {
      auto m = next(reply_limit_);
      if (!m) return nlohmann::json("no reply");
      if (m->value("t", "") != "reply") {
        seen.push_back(*m);
      } else if ((*m)["id"] == id) {
        return value_of(*m);
      } else {
        replies_.push_back(*m);
      }
    }
  }
  nlohmann::json call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return reply(send(command, std::move(args)));
  }

  // The next text message, or none within the limit or once the connection ended (the page is
  // unusable after that). Binary frames (a channel's bytes, which may come before the reply of the
  // call that opened the channel) are passed over.
  std::optional<nlohmann::json> next(std::chrono::milliseconds limit) {
    namespace beast = boost::beast;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      beast::flat_buffer buffer;
      std::optional<beast::error_code> done;
      ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) { done = ec; });
      ioc_.restart();
      ioc_.run_until(end);
      if (!done) {
        ws_.next_layer().cancel();
        ioc_.restart();
        ioc_.run();
        return std::nullopt;
      }
      if (*done) return std::nullopt;
      if (!ws_.got_text()) continue;
      return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    }
  }

  // Messages until one matches; the ones before it are kept in `seen`.
  std::optional<nlohmann::json> until(const std::function<bool(const nlohmann::json&)>& match,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto m = next(std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now()));
      if (!m) return std::nullopt;
      if (match(*m)) return m;
      seen.push_back(*m);
    }
    return std::nullopt;
  }
  std::optional<nlohmann::json> event(const std::string& name) {
    return until(
        [&](const nlohmann::json& m) { return m.value("t", "") == "event" && m["event"] == name; });
  }
  // The payloads of the events of the name among the messages kept.
  std::vector<nlohmann::json> events(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& m : seen)
      if (m.value("t", "") == "event" && m["event"] == name) out.push_back(m["payload"]);
    return out;
  }

  std::vector<nlohmann::json> seen;

 private:
  static nlohmann::json value_of(nlohmann::json reply) {
    return reply["ok"] == true ? reply["value"] : nlohmann::json{{"rejected", reply["error"]}};
  }

  std::chrono::milliseconds reply_limit_;
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  std::uint64_t next_id_ = 0;
  std::vector<nlohmann::json> replies_;  // replies read while waiting for another
};

// The spawn options of a plain bash (no rc files, no shell integration) on an 80x24 terminal.
inline nlohmann::json bash_options(const std::string& terminal_id) {
  return {{"terminal_id", terminal_id},
          {"size", {{"cols", 80}, {"rows", 24}}},
          {"profile",
           {{"shell_type", "Bash"},
            {"path", "/bin/bash"},
            {"args", {"--norc", "--noprofile"}},
            {"enable_shell_integration", false},
            {"inject_zelto_cli", false},
            {"load_user_rc", false}}},
          {"integration_version", "1"}};
}

// The URL of each window by label from the browser backend's file, once `count` windows are known
// (or what is known after about ten seconds).
inline std::map<std::string, std::string> window_urls(const std::filesystem::path& file,
                                                      std::size_t count) {
  std::map<std::string, std::string> out;
  for (int i = 0; i < 1000; ++i) {
    out.clear();
    std::istringstream lines(slurp(file));
    for (std::string label, url; lines >> label >> url;) out[label] = url;
    if (out.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return out;
}

// The main window's URL from the browser backend's file, once it is there (empty if it did not
// come within about twenty seconds).
inline std::string main_window_url(const std::filesystem::path& file) {
  std::string url;
  for (int i = 0; i < 2000 && url.empty(); ++i) {
    std::istringstream lines(slurp(file));
    for (std::string label, u; lines >> label >> u;)
      if (label == "main") url = u;
    if (url.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return url;
}

// The executable run in the background with the browser window backend, in a fresh home named
// after `prefix`, removed afterwards.
class BrowserAppTest : public ::testing::Test {
 protected:
  // With `kill_group`, what the application started in its process group is ended too.
  explicit BrowserAppTest(std::string prefix, bool kill_group = false)
      : prefix_(std::move(prefix)), kill_group_(kill_group) {}

  void SetUp() override {
    namespace fs = std::filesystem;
    home_ = fs::temp_directory_path() / (prefix_ + random::uuid_v4_simple());
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    start_app();
  }
  void TearDown() override {
    stop_app();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // Starts the executable in the home (again, after `stop_app`), with `extra_env_` besides.
  void start_app() {
    namespace fs = std::filesystem;
    platform::Command command;
    command.program = (fs::path(ZELTO_BINARY_DIR) / "zelto").string();
    command.args = {"run", "--background"};
    command.env = {{"HOME", home_.string()},
                   {"PATH", "/usr/bin:/bin"},
                   {"ZELTO_WINDOW_BACKEND", "browser"},
                   {"ZELTO_BROWSER_URLS", (home_ / "urls").string()},
                   {"XDG_RUNTIME_DIR", (home_ / "run").string()},
                   {"XDG_CONFIG_HOME", (home_ / "config").string()}};
    for (const auto& [name, value] : extra_env_) command.env[name] = value;
    auto started = platform::spawn_piped(command, platform::StdinMode::null_device);
    ASSERT_TRUE(started) << started.error().text();
    app_.emplace(std::move(*started));
  }
  void stop_app() {
    if (app_) {
      (void)app_->child.kill();
      (void)app_->child.wait();
      if (kill_group_) (void)platform::kill_process_group(app_->process_group);
      app_.reset();
    }
  }

  // The URL of each window by label, once `count` windows are known.
  std::map<std::string, std::string> windows(std::size_t count) {
    return window_urls(home_ / "urls", count);
  }

  std::filesystem::path home_;
  std::optional<platform::PipedProcess> app_;
  std::map<std::string, std::string> extra_env_;  // set before SetUp

 private:
  std::string prefix_;
  bool kill_group_;
};

}  // namespace zelto::e2e
