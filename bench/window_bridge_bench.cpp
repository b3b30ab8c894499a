// The window bridge as a page uses it, over a real WebSocket on 127.0.0.1: the round trip of a
// call, and terminal-sized data-channel messages (900 bytes) from the run time to the page.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/window/app.h"
#include "platform/window/bridge_frame.h"
#include "src/url/url.h"

namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace zw = zelto::window;
using Json = zw::Json;

// What a client needs to reach the window: the port to dial and the secret to show in the
// handshake.
struct Page {
  std::string secret;
  std::uint16_t port = 0;
};

// The application, on a thread of its own, with one window whose address is read back.
class Application {
 public:
  // Starts the application and returns once its window exists and its address has been read. The
  // environment variable is set before the thread starts, so the application sees it from its
  // first step.
  Application() {
    urls_ = std::filesystem::temp_directory_path() / ("zelto-bench-" + std::to_string(::getpid()));
    ::setenv("ZELTO_BROWSER_URLS", urls_.c_str(), 1);
    std::promise<zw::App> ready;
    auto app_future = ready.get_future();
    thread_ = std::thread([this, &ready] {
      zw::AppConfig config;
      config.backend = zw::BackendKind::browser;
      // Returns true for a command it has taken and false for one it does not know. "echo" answers
      // at once; "flood" answers after its last piece has been sent.
      config.invoke = [](zw::App& app, zw::Invoke& call) {
        if (call.command == "echo") {
          call.reply.resolve(call.args.value("value", Json()));
          return true;
        }
        if (call.command != "flood") return false;
        // The page names its channel as a string argument, which is turned into a channel of the
        // calling window.
        auto channel = app.parse_channel_arg(call.window, call.args["onData"]);
        if (!channel) return false;
        int count = call.args.value("count", 0);
        std::size_t size = call.args.value("size", 900);
        // The sending is posted, so the handler returns before the flood begins. Channel and reply
        // are captured by value because the call is only a reference that belongs to the handler's
        // caller.
        app.runtime().post([channel = *channel, count, size, reply = call.reply] {
          std::vector<std::uint8_t> piece(size, 0x41);
          for (int i = 0; i < count; ++i) (void)channel.send_bytes(piece);
          reply.resolve(nullptr);
        });
        return true;
      };
      // Hands the App out after the window has been built, so whoever waits on the future can
      // count on the window.
      config.setup = [&ready](zw::App& app) -> std::expected<void, std::string> {
        zw::WindowOptions w;
        w.label = "main";
        if (!app.build_window(w)) return std::unexpected("no window");
        ready.set_value(app);
        return {};
      };
      (void)zw::run(std::move(config));
    });
    // Blocks until setup has delivered the App. The URL file is read after this, since before it
    // there may be no window to describe.
    app_.emplace(app_future.get());
    std::ifstream in(urls_);
    std::string label, url;
    in >> label >> url;
    page_.port = static_cast<std::uint16_t>(std::stoi(url.substr(url.find(':', 5) + 1)));
    // 13 is the length of "zelto-bridge=". Everything behind it, up to the end of the URL, is
    // percent-decoded and parsed as JSON.
    auto handoff =
        Json::parse(zelto::url::percent_decode(url.substr(url.find("zelto-bridge=") + 13)));
    page_.secret = handoff["secret"];
  }
  // The exit request ends the run loop, the join waits for it, and the file is removed when the
  // thread can no longer touch it.
  ~Application() {
    app_->exit(0);
    thread_.join();
    std::filesystem::remove(urls_);
  }
  const Page& page() const { return page_; }

 private:
  std::filesystem::path urls_;
  std::thread thread_;
  std::optional<zw::App> app_;
  Page page_;
};

// Built on first use and shared by both benchmarks, since the library may call a benchmark
// function several times. Callers fetch it before their timed loop, so the start-up is not
// measured.
Application& application() {
  static Application app;
  return app;
}

// A blocking WebSocket client that stands in for the page. JSON travels in text frames, channel
// data in binary ones.
class Client {
 public:
  explicit Client(const Page& page) : ws_(ioc_) {
    net::ip::tcp::resolver resolver(ioc_);
    net::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(page.port)));
    // Host and Origin carry the port, as a browser would send them. The secret goes into the
    // subprotocol list, the one handshake header a page's script can fill.
    std::string host = "127.0.0.1:" + std::to_string(page.port);
    ws_.set_option(
        beast::websocket::stream_base::decorator([&](beast::websocket::request_type& req) {
          req.set(beast::http::field::origin, "http://" + host);
          req.set(beast::http::field::sec_websocket_protocol,
                  "zelto-bridge, zelto-secret." + page.secret);
        }));
    ws_.handshake(host, "/bridge");
  }

  void send(const Json& message) {
    ws_.text(true);
    ws_.write(net::buffer(message.dump()));
  }

  // The channel payload in one binary frame: one message, or several behind the batch mark.
  static std::size_t payload_bytes(const beast::flat_buffer& frame) {
    // The first 8 bytes of a message are not payload: 908 bytes count as 900, and a message
    // shorter than 8 counts as 0 instead of wrapping around.
    std::size_t bytes = 0;
    zelto::window::for_each_channel_message(
        std::string_view(static_cast<const char*>(frame.data().data()), frame.size()),
        [&](std::string_view m) { bytes += m.size() >= 8 ? m.size() - 8 : 0; });
    return bytes;
  }

  // Reads until the reply of `id` (and, for a channel, its end mark); the channel's bytes read.
  std::size_t until_done(std::uint64_t id, bool channel) {
    std::size_t bytes = 0;
    // A call without a channel counts as ended from the start. With one, the reply and the end
    // mark are both awaited, in whichever order they come, so nothing is left over for the next
    // call.
    bool replied = false, ended = !channel;
    while (!replied || !ended) {
      buffer_.clear();
      ws_.read(buffer_);
      if (!ws_.got_text()) {
        bytes += payload_bytes(buffer_);
        continue;
      }
      auto msg = Json::parse(beast::buffers_to_string(buffer_.data()));
      if (msg["t"] == "reply" && msg["id"] == id) replied = true;
      // The end mark is not matched to a channel number. That is enough because a client here has
      // one channel open at a time.
      if (msg["t"] == "end") ended = true;
    }
    return bytes;
  }

 private:
  net::io_context ioc_;
  beast::websocket::stream<net::ip::tcp::socket> ws_;
  beast::flat_buffer buffer_;
};

// Sends one call at a time under a fresh id, so the time covers one full trip to the handler and
// back.
void BM_InvokeRoundTrip(benchmark::State& state) {
  Client client(application().page());
  std::uint64_t id = 0;
  for (auto _ : state) {
    client.send({{"t", "invoke"}, {"id", ++id}, {"cmd", "echo"}, {"args", {{"value", "ping"}}}});
    client.until_done(id, false);
  }
}
BENCHMARK(BM_InvokeRoundTrip)->UseRealTime();

void BM_ChannelThroughput(benchmark::State& state) {
  Client client(application().page());
  std::uint64_t id = 0;
  // Raised before use, so each iteration opens a channel under a number this connection has not
  // used before.
  std::uint32_t channel = 0;
  // At 900 bytes a message, one iteration carries 5000 × 900 = 4.5 MB of payload.
  const int count = 5000;
  std::size_t total = 0;
  for (auto _ : state) {
    client.send({{"t", "invoke"},
                 {"id", ++id},
                 {"cmd", "flood"},
                 {"args",
                  {{"onData", "__CHANNEL__:" + std::to_string(++channel)},
                   {"count", count},
                   {"size", state.range(0)}}}});
    // Adds up the payload that arrived rather than the amount asked for.
    total += client.until_done(id, true);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_ChannelThroughput)->Arg(900)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
