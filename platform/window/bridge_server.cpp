/*
 * Runs a loopback HTTP server on one I/O thread, which hands out a page's assets and local files
 * and turns an upgrade request into the page's WebSocket. An accepted socket becomes an
 * HttpConnection; once the Host, the origin and the window secret check out, its socket moves into
 * a Session, which attach() puts into the windows table. Senders look a window up in that table
 * under the mutex and post the frame to the I/O thread, which alone touches a session's queue. A
 * window must be added before its page connects, and start() must succeed before the port or the
 * asset key is used.
 */
#include "platform/window/bridge_server.h"

#include <sodium.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <fstream>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/accept_rules.h"
#include "platform/log.h"
#include "platform/window/bridge_frame.h"
#include "platform/window/core.h"

namespace zelto::window {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

auto logger() {
  static auto l = zelto::log::target("window::bridge");
  return l;
}

// One WebSocket message waiting to be sent. The flag picks the message type and also decides
// whether a streaming hold applies.
struct Frame {
  bool binary = false;
  std::string data;
};

constexpr std::size_t kBatchLimit = 256 * 1024;
// How long stopping waits for the frames already queued to be written.
constexpr auto kStopFlushLimit = std::chrono::milliseconds(500);
// While output streams (a binary frame follows the last one within kStreamingGap), binary frames
// are held for kStreamingHold so that one frame carries what arrived meanwhile: a page pays per
// frame it receives, and a browser reads its socket eagerly, so waiting for the socket to back up
// would never join anything. The first frame after a pause (a key's echo) goes out at once, and a
// text frame (a reply, an event) ends the hold.
constexpr auto kStreamingGap = std::chrono::milliseconds(2);
constexpr auto kStreamingHold = std::chrono::milliseconds(2);
// Connections that have not become a page's WebSocket: a page opens a few for its assets and keeps
// none waiting long, so past this many the oldest goes, and each request head must come in time.
constexpr std::size_t kOpenRequestsMax = 64;
constexpr auto kRequestHeadLimit = std::chrono::seconds(10);
// Armed again for each response, so a client that stops taking the bytes does not keep its
// connection open.
constexpr auto kResponseLimit = std::chrono::seconds(30);

// Decodes exactly 64 hex digits of either case into 32 bytes; another length or a non-hex
// character gives nothing. The pair "a7" becomes 10 * 16 + 7 = 167.
std::optional<Secret> secret_from_hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  Secret out{};
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The length check above keeps 2 * i + 1 within the text: the last pair read is at 62 and 63.
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The comma-separated tokens of a header value.
std::vector<std::string_view> tokens(std::string_view value) {
  // The views point into the caller's value, which must outlive them. "a, b" gives "a" and "b"; an
  // empty value gives no tokens, and nothing is added after a trailing comma.
  std::vector<std::string_view> out;
  while (!value.empty()) {
    auto comma = value.find(',');
    out.push_back(trim(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

bool accepts_brotli(std::string_view accept_encoding) {
  for (auto token : tokens(accept_encoding)) {
    auto name = trim(token.substr(0, token.find(';')));
    if (name == "br") return true;
  }
  return false;
}

}  // namespace

// Lower-case, two digits per byte, high half first: 0xa7 becomes "a7". For 32 bytes this is the
// inverse of secret_from_hex.
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

struct Session;
namespace {
struct HttpConnection;
}

// What the server knows of one window, whether or not a page is connected. `pending` fills only
// while `session` is null and is emptied by attach(). `connection` and the two listener sets
// outlive a disconnect until the next attach(), so readers must check `session` as well.
struct WindowEntry {
  Secret secret{};
  std::shared_ptr<Session> session;
  std::uint64_t connection = 0;
  std::deque<Frame> pending;
  std::set<std::string, std::less<>> app_wide;
  std::set<std::string, std::less<>> window_listens;
  bool told_overflow = false;
};

// Kept alive by shared pointers in the accept handler and the I/O thread, while sessions and HTTP
// connections hold only weak ones. A connection therefore can't keep the server alive.
struct BridgeServer::Impl : std::enable_shared_from_this<BridgeServer::Impl> {
  // The I/O context is declared first so that it is destroyed last.
  net::io_context ioc;
  BridgeOptions options;
  BridgeCallbacks callbacks;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  std::uint16_t port = 0;
  std::string host;  // "127.0.0.1:port"
  std::set<std::string, std::less<>> origins;

  // Guards the windows table; never held while calling back into the application.
  mutable std::mutex mutex;
  std::map<std::string, WindowEntry, std::less<>> windows;
  // Shared by all windows and never reused, so a number names one page for the server's lifetime.
  // It starts at 1, which leaves 0 for an entry that no page has reached.
  std::uint64_t next_connection = 1;

  // Connections not upgraded to a page's WebSocket, oldest first (I/O thread only).
  std::list<HttpConnection*> requests;
  net::steady_timer accept_pause{ioc};
  bool accept_failing = false;  // logged once per run of failures

  void accept();
  void accept_later();
  void make_room_for_a_request();
  void attach(const std::shared_ptr<Session>& session, const std::string& label);
  void detach(Session* session);
  std::optional<std::string> label_of(std::string_view secret_hex) const;
  bool asset_key_matches(std::string_view key_hex) const;

  // Set once in start(), before the I/O thread runs; read-only after.
  Secret asset_key{};
};

// A page's WebSocket. The window's entry and the pending handlers own it together, so it can
// outlive its place in the table; `closed` then makes frames that still arrive fall away.
struct Session : std::enable_shared_from_this<Session> {
  Session(tcp::socket socket, std::weak_ptr<BridgeServer::Impl> server)
      : ws(std::move(socket)), server(std::move(server)), hold(ws.get_executor()) {}

  websocket::stream<beast::tcp_stream> ws;
  std::weak_ptr<BridgeServer::Impl> server;
  beast::flat_buffer buffer;
  // While `writing` is set, the front is the frame being sent and must stay in place until the
  // write's handler pops it.
  std::deque<Frame> queue;  // touched on the I/O thread only
  bool writing = false;
  bool closed = false;
  net::steady_timer hold;  // I/O thread only, like the queue
  bool holding = false;
  // When the last write led by a binary frame began; kick() measures kStreamingGap from here.
  std::chrono::steady_clock::time_point last_binary{};
  std::string label;
  std::uint64_t connection = 0;

  // Any thread; never blocks: the frame joins the queue on the I/O thread.
  void enqueue(Frame frame) {
    // Posting, rather than running at once, lets callers hold the server's mutex: nothing of the
    // session runs inside this call.
    net::post(ws.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
      if (self->closed) return;
      const bool binary = frame.binary;
      self->queue.push_back(std::move(frame));
      self->kick(binary);
    });
  }

  // All the frames join the queue before the single kick(), so the first write can already batch
  // them. Sent one by one through enqueue(), the first could leave alone.
  void enqueue_all(std::vector<std::string> frames) {
    net::post(ws.get_executor(), [self = shared_from_this(), frames = std::move(frames)]() mutable {
      if (self->closed) return;
      for (auto& f : frames) self->queue.push_back(Frame{true, std::move(f)});
      // An empty list on an empty queue must stop here, since write_next() reads the front of the
      // queue.
      if (!self->queue.empty()) self->kick(true);
    });
  }

  // Starts writing what is queued, now or after a streaming hold.
  void kick(bool binary) {
    // The running write's handler picks up whatever has been queued since, and a second write at
    // the same time is not allowed on a WebSocket stream.
    if (writing) return;
    if (holding) {
      if (!binary) hold.cancel();  // the handler writes at once
      return;
    }
    // If the last binary write began 1 ms ago, this frame waits up to 2 ms for company; if it
    // began 5 ms ago, it goes out now.
    if (binary && std::chrono::steady_clock::now() - last_binary < kStreamingGap) {
      holding = true;
      hold.expires_after(kStreamingHold);
      // The error code is ignored because expiry and cancel() both mean "write now". The state is
      // checked again since the session may have closed during the hold.
      hold.async_wait([self = shared_from_this()](beast::error_code) {
        self->holding = false;
        if (!self->closed && !self->writing && !self->queue.empty()) self->write_next();
      });
      return;
    }
    write_next();
  }

  // Expects a non-empty queue and no write in progress. It sends the front frame and then
  // continues from its own handler until the queue is empty.
  void write_next() {
    writing = true;
    if (queue.front().binary) last_binary = std::chrono::steady_clock::now();
    batch_channel_messages();
    ws.binary(queue.front().binary);
    // The stream reads straight from the queued string. Frames pushed at the back of a deque
    // meanwhile don't move the front element, so the buffer stays valid.
    ws.async_write(net::buffer(queue.front().data),
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     self->queue.pop_front();
                     // Only the sending side is shut down here; taking the session out of the
                     // windows table is left to the read handler.
                     if (ec) {
                       self->closed = true;
                       self->queue.clear();
                       self->writing = false;
                       return;
                     }
                     if (self->queue.empty()) {
                       self->writing = false;
                     } else {
                       self->write_next();
                     }
                   });
  }

  // Channel messages that piled up while the page was busy travel as one frame: a page pays per
  // frame, and a terminal's output comes in small pieces. The frame starts with kBatchMark (never a
  // channel id) and holds each message as [u32 length][message]. Text frames keep their place.
  void batch_channel_messages() {
    // A batch needs two binary frames in a row at the front. A lone message goes out as it is,
    // without the mark.
    if (!queue.front().binary || queue.size() < 2 || !queue[1].binary) return;
    std::size_t count = 0, size = 4;
    // The first two messages are joined whatever their size, and the limit holds from the third
    // on. Two messages of 200 KiB make one frame of 400 KiB + 12 bytes (the mark and two lengths),
    // and even a one-byte third then waits for the next frame.
    while (count < queue.size() && queue[count].binary &&
           (count < 2 || size + 4 + queue[count].data.size() <= kBatchLimit)) {
      size += 4 + queue[count].data.size();
      ++count;
    }
    std::string batch;
    batch.reserve(size);
    auto put_u32 = [&batch](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) batch.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put_u32(kBatchMark);
    for (std::size_t i = 0; i < count; ++i) {
      put_u32(static_cast<std::uint32_t>(queue[i].data.size()));
      batch.append(queue[i].data);
    }
    // The messages are already copied, so all but the first of them go. The first element stays
    // and takes the batch, which makes it the front that write_next() sends.
    queue.erase(queue.begin() + 1, queue.begin() + static_cast<std::ptrdiff_t>(count));
    queue.front().data = std::move(batch);
  }

  // Reads one message at a time and starts again from its own handler. Text goes to on_text on the
  // I/O thread, so a slow callback holds up every connection; binary messages are discarded.
  void read() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->closed = true;
        // A session that was replaced or removed also ends up here; detach() compares pointers and
        // leaves the window's newer session alone.
        if (auto s = self->server.lock()) s->detach(self.get());
        return;
      }
      if (self->ws.got_text()) {
        std::string text = beast::buffers_to_string(self->buffer.data());
        if (auto s = self->server.lock(); s && s->callbacks.on_text) {
          s->callbacks.on_text(self->label, self->connection, std::move(text));
        }
      }
      // Beast appends to the buffer, so without this the next message would arrive glued to the
      // last one.
      self->buffer.consume(self->buffer.size());
      self->read();
    });
  }

  // Another page of the same window took over.
  void close_replaced() {
    // Also used for a removed window. Setting `closed` first makes frames posted later fall away,
    // and the close handler holds the session until the closing handshake ends.
    net::post(ws.get_executor(), [self = shared_from_this()] {
      if (self->closed) return;
      self->closed = true;
      self->ws.async_close(websocket::close_reason(websocket::close_code::going_away, "replaced"),
                           [self](beast::error_code) {});
    });
  }
};

namespace {

// One HTTP connection before any upgrade, owned solely by the handler of its pending operation.
// When a handler returns without starting another, the object goes and closes its socket. The
// server's list holds raw pointers, hence the removal in the destructor.
struct HttpConnection : std::enable_shared_from_this<HttpConnection> {
  HttpConnection(tcp::socket socket, const std::shared_ptr<BridgeServer::Impl>& server)
      : stream(std::move(socket)), server(server) {
    // Room is made before the insertion, so the list never grows past kOpenRequestsMax.
    server->make_room_for_a_request();
    entry = server->requests.insert(server->requests.end(), this);
    listed = true;
  }
  ~HttpConnection() { delist(); }

  beast::tcp_stream stream;
  std::weak_ptr<BridgeServer::Impl> server;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  std::list<HttpConnection*>::iterator entry;
  bool listed = false;
  bool awaiting_head = false;

  // Safe to call twice: an upgrade calls it early, and the destructor again. `entry` may be used
  // only while `listed` is set.
  void delist() {
    if (!listed) return;
    listed = false;
    if (auto s = server.lock()) s->requests.erase(entry);
  }

  // Closed to make room: its pending operation ends, and with it the connection.
  void cut() {
    // The caller has already erased the list node, so the destructor must not erase it again
    // through a dead iterator.
    listed = false;
    beast::error_code ignored;
    stream.socket().close(ignored);
  }

  void read() {
    // A Beast parser handles a single message, so each request on a kept-alive connection gets a
    // new one. The buffer is kept, as it may already hold the start of the next request.
    parser.emplace();
    parser->body_limit(64 * 1024);
    // The time limit covers the whole request, since the read below completes only after the body.
    stream.expires_after(kRequestHeadLimit);
    awaiting_head = true;
    http::async_read(stream, buffer, *parser,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->awaiting_head = false;
                       // Covers a timeout, a closed peer and an oversized body alike: nothing new
                       // is started, so the connection ends with this handler.
                       if (ec) return;
                       self->handle(self->parser->release());
                     });
  }

  template <class Response>
  void reply(Response res, bool keep_alive) {
    stream.expires_after(kResponseLimit);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    // async_write only refers to the message, so the handler shares ownership to keep it alive
    // until the last byte is written.
    auto shared = std::make_shared<Response>(std::move(res));
    http::async_write(
        stream, *shared,
        [self = shared_from_this(), shared, keep_alive](beast::error_code ec, std::size_t) {
          if (ec || !keep_alive) {
            // Only the sending side is shut, so the client gets the full answer followed by the
            // end of the stream. The socket closes when this handler drops the last reference.
            beast::error_code ignored;
            self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
          }
          self->read();
        });
  }

  // Ends the connection after the answer, even if the client asked to keep it.
  void refuse(http::status status, unsigned version, std::string_view why) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(why);
    reply(std::move(res), false);
  }

  // A local file for the page itself. The first segment after the prefix is the route's key; a
  // request without the right one is refused before anything about the file is looked at, so its
  // answer tells nothing of what exists.
  void serve_file(BridgeServer::Impl& s, const http::request<http::string_body>& req,
                  std::string_view path) {
    std::string_view rest = path.substr(kAssetFilePrefix.size());
    const auto slash = rest.find('/');
    std::string_view key = rest.substr(0, slash);
    if (slash == std::string_view::npos || !s.asset_key_matches(key)) {
      return refuse(http::status::forbidden, req.version(), "forbidden");
    }
    // The slash stays with the path: a remainder of "KEY/home/a.png" gives the key "KEY" and the
    // path "/home/a.png".
    path = rest.substr(slash);
    auto file = asset_file_of(path);
    std::error_code ec;
    // Without a file_allowed callback no file is served. A path that can't be decoded, one that
    // isn't allowed and one that is no regular file all get the same answer.
    if (!file || !s.options.file_allowed || !s.options.file_allowed(*file) ||
        !std::filesystem::is_regular_file(*file, ec)) {
      return refuse(http::status::not_found, req.version(), "not found");
    }
    std::ifstream in(*file, std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    if (!in) return refuse(http::status::not_found, req.version(), "not found");
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.body() = std::move(body).str();
    // On the page's own origin: nothing served here may run as the page's script or document.
    res.set(http::field::content_type, route_media_type(file->string()));
    res.set(http::field::cache_control, "no-cache");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Content-Security-Policy", kRouteContentSecurityPolicy);
    reply(std::move(res), req.keep_alive());
  }

  // The Host is checked before anything else, for upgrades and plain requests alike. Upgrades then
  // go on to the bridge checks, and the rest can only reach local files and assets.
  void handle(http::request<http::string_body> req) {
    auto s = server.lock();
    if (!s) return;
    // The Host check keeps pages of other sites, reaching us by a name that resolves to 127.0.0.1,
    // from talking to the bridge.
    if (req[http::field::host] != s->host) {
      logger()->warn("refused a request with a foreign Host");
      return refuse(http::status::forbidden, req.version(), "forbidden");
    }
    std::string_view target(req.target().data(), req.target().size());
    // "/app.js?v=2" is looked up as "/app.js"; without a query the whole target is the path.
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (websocket::is_upgrade(req)) {
      if (path != kBridgePath) return refuse(http::status::not_found, req.version(), "not found");
      // Browsers don't apply the same-origin policy to WebSockets, so a page of any site may try
      // to connect. The server has to check the Origin itself.
      auto origin = req[http::field::origin];
      if (!s->origins.contains(std::string_view(origin.data(), origin.size()))) {
        logger()->warn("refused a bridge connection from a foreign origin");
        return refuse(http::status::forbidden, req.version(), "forbidden");
      }
      // A page's script can't set headers on a WebSocket but can offer subprotocols, so the window
      // secret comes as one of them, next to kBridgeProtocol. If several secrets are offered, the
      // last one decides.
      bool offers_bridge = false;
      std::optional<std::string> label;
      auto offered = req[http::field::sec_websocket_protocol];
      for (auto token : tokens(std::string_view(offered.data(), offered.size()))) {
        if (token == kBridgeProtocol) offers_bridge = true;
        if (token.starts_with(kSecretProtocolPrefix)) {
          label = s->label_of(token.substr(kSecretProtocolPrefix.size()));
        }
      }
      if (!offers_bridge || !label) {
        logger()->warn("refused a bridge connection without a valid window secret");
        return refuse(http::status::forbidden, req.version(), "forbidden");
      }
      stream.expires_never();
      // From here on the connection no longer counts towards kOpenRequestsMax and can't be picked
      // as a victim, which matters because its socket is about to move away.
      delist();
      auto session = std::make_shared<Session>(stream.release_socket(), server);
      session->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      // The answer names only the plain protocol and never echoes the secret. A browser fails the
      // handshake if the server selects a protocol it did not offer.
      session->ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
        res.set(http::field::sec_websocket_protocol, kBridgeProtocol);
      }));
      session->ws.read_message_max(64 * 1024 * 1024);
      // The session enters the windows table only once the handshake has succeeded, so a failed
      // attempt leaves the window's present page connected.
      session->ws.async_accept(req, [session, label = *label, weak = server](beast::error_code ec) {
        if (ec) return;
        if (auto srv = weak.lock()) srv->attach(session, label);
      });
      return;
    }
    // With assets switched off, the WebSocket route above still works and every other request gets
    // a 404.
    if (!s->options.serve_assets ||
        (req.method() != http::verb::get && req.method() != http::verb::head)) {
      return refuse(http::status::not_found, req.version(), "not found");
    }
    if (path.starts_with(kAssetFilePrefix)) return serve_file(*s, req, path);
    const Asset* asset = find_asset(s->options.assets, path);
    if (!asset) return refuse(http::status::not_found, req.version(), "not found");
    bool brotli = accepts_brotli(std::string_view(req[http::field::accept_encoding].data(),
                                                  req[http::field::accept_encoding].size()));
    http::response<http::string_body> res{http::status::ok, req.version()};
    // Assets are stored brotli-compressed, so a client that takes "br" gets the stored bytes and
    // only others cost a decode. The Vary header below keeps caches from mixing the two forms.
    if (brotli) {
      res.body().assign(reinterpret_cast<const char*>(asset->brotli.data()), asset->brotli.size());
      res.set(http::field::content_encoding, "br");
    } else if (auto decoded = decode_asset(*asset)) {
      res.body() = std::move(*decoded);
    } else {
      return refuse(http::status::internal_server_error, req.version(), "damaged asset");
    }
    auto type = media_type(asset->path);
    res.set(http::field::content_type, type);
    res.set(http::field::vary, "Accept-Encoding");
    res.set(http::field::cache_control, "no-cache");
    res.set("X-Content-Type-Options", "nosniff");
    if (type.starts_with("text/html")) {
      res.set("Content-Security-Policy", s->options.content_security_policy);
    }
    bool keep = req.keep_alive();
    if (req.method() == http::verb::head) {
      // A HEAD answer carries the length that GET would have. The size is taken before the body is
      // cleared and set after prepare_payload(), which would otherwise leave it at 0.
      auto size = res.body().size();
      res.body().clear();
      res.prepare_payload();
      res.content_length(size);
      res.keep_alive(keep);
      stream.expires_after(kResponseLimit);
      auto shared = std::make_shared<decltype(res)>(std::move(res));
      http::async_write(stream, *shared,
                        [self = shared_from_this(), shared](beast::error_code, std::size_t) {});
      return;
    }
    reply(std::move(res), keep);
  }
};

}  // namespace

// Keeps one accept pending at a time; each handler starts the next, directly or after a pause. The
// handler owns the server, so the chain has to end for the server to be freed, which closing the
// acceptor does.
void BridgeServer::Impl::accept() {
  acceptor->async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !self->acceptor->is_open()) return;
      if (!std::exchange(self->accept_failing, true)) {
        logger()->warn("accept failed: {}", ec.message());
      }
      // Out of descriptors the waiting connection fails again at once: never spin on it.
      return self->accept_later();
    }
    self->accept_failing = false;
    // Another user's process has no business here (it can hold no secret): closed unread.
    if (!platform::peer_is_own_user(socket.native_handle())) {
      beast::error_code ignored;
      socket.close(ignored);
      return self->accept();
    }
    // Calls and keystrokes are small messages that must not wait for more to fill a segment.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // No variable holds the connection; the handler of its first read is its owner.
    std::make_shared<HttpConnection>(std::move(socket), self)->read();
    self->accept();
  });
}

void BridgeServer::Impl::accept_later() {
  accept_pause.expires_after(platform::kOutOfDescriptorsPause);
  accept_pause.async_wait([self = shared_from_this()](beast::error_code ec) {
    // stop() cancels the timer and closes the acceptor; either one must end the chain rather than
    // start a new accept.
    if (ec || !self->acceptor->is_open()) return;
    self->accept();
  });
}

void BridgeServer::Impl::make_room_for_a_request() {
  // With 64 connections listed one is dropped, and the newcomer brings the count back to 64.
  if (requests.size() < kOpenRequestsMax) return;
  // The oldest one idle between requests goes first; a transfer in progress only when all are.
  auto victim = std::find_if(requests.begin(), requests.end(),
                             [](HttpConnection* c) { return c->awaiting_head; });
  if (victim == requests.end()) victim = requests.begin();
  // The pointer is copied before erase() invalidates the iterator. The object itself is still
  // alive, held by its pending operation.
  HttpConnection* c = *victim;
  requests.erase(victim);
  c->cut();
}

std::optional<std::string> BridgeServer::Impl::label_of(std::string_view secret_hex) const {
  auto secret = secret_from_hex(secret_hex);
  if (!secret) return std::nullopt;
  std::lock_guard lock(mutex);
  std::optional<std::string> found;
  // Every entry is compared in constant time, so the time taken tells nothing about the secrets.
  for (const auto& [label, entry] : windows) {
    if (crypto_verify_32(entry.secret.data(), secret->data()) == 0) found = label;
  }
  return found;
}

bool BridgeServer::Impl::asset_key_matches(std::string_view key_hex) const {
  // Decoded first, so the comparison runs over the fixed-size key whatever was sent.
  auto key = secret_from_hex(key_hex);
  return key && sodium_memcmp(key->data(), asset_key.data(), asset_key.size()) == 0;
}

// Makes the session the window's current page, on the I/O thread. The table changes under the lock
// and the callbacks follow after it.
void BridgeServer::Impl::attach(const std::shared_ptr<Session>& session, const std::string& label) {
  std::shared_ptr<Session> old;
  std::uint64_t connection = 0, old_connection = 0;
  {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) {
      // The window was removed while the handshake ran, so the page is turned away.
      session->close_replaced();
      return;
    }
    auto& entry = it->second;
    old = std::move(entry.session);
    old_connection = entry.connection;
    // A new number makes answers meant for the former page miss this one.
    connection = next_connection++;
    entry.session = session;
    entry.connection = connection;
    // Listener registrations belong to a page, not to the window; the new page has to make its
    // own.
    entry.app_wide.clear();
    entry.window_listens.clear();
    session->label = label;
    session->connection = connection;
    // Kept events go out before anything sent from now on.
    for (auto& frame : entry.pending) session->enqueue(std::move(frame));
    entry.pending.clear();
  }
  // The old page's disconnect is reported before the new page's connect. The lock is released by
  // now because the callbacks may call the server, and the mutex is not recursive.
  if (old) {
    old->close_replaced();
    if (callbacks.on_disconnect) callbacks.on_disconnect(label, old_connection);
  }
  logger()->debug("page of window {} connected", label);
  if (callbacks.on_connect) callbacks.on_connect(label, connection);
  // Reading starts only after on_connect has returned, so no text of this page is delivered before
  // it.
  session->read();
}

void BridgeServer::Impl::detach(Session* session) {
  {
    std::lock_guard lock(mutex);
    auto it = windows.find(session->label);
    // A replaced session is no longer the entry's, and attach() has already reported its
    // disconnect; going on would report it twice and cut off the new page.
    if (it == windows.end() || it->second.session.get() != session) return;
    it->second.session.reset();
  }
  logger()->debug("page of window {} disconnected", session->label);
  if (callbacks.on_disconnect) callbacks.on_disconnect(session->label, session->connection);
}

BridgeServer::BridgeServer(BridgeOptions options, BridgeCallbacks callbacks)
    : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  impl_->callbacks = std::move(callbacks);
}

BridgeServer::~BridgeServer() {
  stop();
}

std::expected<void, std::string> BridgeServer::start() {
  // sodium_init() returns 1 when the library is already set up, so only a negative value is a
  // failure.
  if (sodium_init() < 0) return std::unexpected("the random source could not be initialised");
  randombytes_buf(impl_->asset_key.data(), impl_->asset_key.size());
  try {
    impl_->acceptor.emplace(impl_->ioc);
    // Port 0 lets the system pick a free port, which is read back after the bind.
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    impl_->acceptor->open(endpoint.protocol());
    impl_->acceptor->bind(endpoint);
    impl_->acceptor->listen(net::socket_base::max_listen_connections);
    impl_->port = impl_->acceptor->local_endpoint().port();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  impl_->host = "127.0.0.1:" + std::to_string(impl_->port);
  // Iterates over copies, as the text is edited. The 6 is the length of "{port}": with port 40123
  // that part becomes "40123".
  for (auto origin : impl_->options.allowed_origins) {
    if (auto at = origin.find("{port}"); at != std::string::npos) {
      origin.replace(at, 6, std::to_string(impl_->port));
    }
    impl_->origins.insert(origin);
  }
  // The first accept is queued before the thread starts; run() returns at once when a context has
  // no work. The key, port, host and origins are set by now, so the I/O thread reads them without
  // a lock.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
  return {};
}

// Waits until no live session has anything left to write, or until kStopFlushLimit has passed. The
// queues belong to the I/O thread, so it posts the question there and asks again every 2 ms. It
// must not be called on that thread, which would be waiting for its own answer.
void BridgeServer::flush() {
  if (!impl_->thread.joinable()) return;
  const auto deadline = std::chrono::steady_clock::now() + kStopFlushLimit;
  for (;;) {
    // Shared, because the posted task may run after this function has given up waiting.
    auto idle = std::make_shared<std::promise<bool>>();
    auto answer = idle->get_future();
    net::post(impl_->ioc, [impl = impl_, idle] {
      bool busy = false;
      std::lock_guard lock(impl->mutex);
      for (auto& [label, entry] : impl->windows) {
        const auto& s = entry.session;
        if (s && !s->closed && (s->writing || s->holding || !s->queue.empty())) busy = true;
      }
      idle->set_value(!busy);
    });
    // Ends the loop at the deadline, when no answer came in time, or when the answer is true,
    // which means idle.
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || answer.wait_for(deadline - now) != std::future_status::ready ||
        answer.get()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A second call, or one without a successful start(), returns at once because there is no thread
// to join. It must come from a thread other than the I/O thread.
void BridgeServer::stop() {
  if (!impl_->thread.joinable()) return;
  flush();
  impl_->ioc.stop();
  impl_->thread.join();
  // The I/O thread is gone: close everything here and run the aborted handlers, which hold the last
  // references to the connections and to this server.
  std::map<std::string, WindowEntry, std::less<>> windows;
  {
    std::lock_guard lock(impl_->mutex);
    // With the table empty, later senders find no window, and the aborted read handlers find no
    // entry in detach(), so on_disconnect is not called for these pages.
    windows.swap(impl_->windows);
  }
  beast::error_code ignored;
  if (impl_->acceptor) impl_->acceptor->close(ignored);
  impl_->accept_pause.cancel();
  for (auto& [label, entry] : windows) {
    if (entry.session) beast::get_lowest_layer(entry.session->ws).socket().close(ignored);
  }
  windows.clear();
  // A stopped context runs nothing until it is restarted. poll() then runs the handlers that are
  // ready and returns without waiting for more.
  impl_->ioc.restart();
  impl_->ioc.poll();
}

std::uint16_t BridgeServer::port() const {
  return impl_->port;
}

// Call it after start(), which draws the key.
std::string BridgeServer::asset_key_hex() const {
  return to_hex(impl_->asset_key);
}

void BridgeServer::add_window(const std::string& label, const Secret& secret) {
  std::lock_guard lock(impl_->mutex);
  WindowEntry entry;
  entry.secret = secret;
  // Adding a label that exists replaces its whole entry, kept frames and listener sets included.
  impl_->windows[label] = std::move(entry);
}

void BridgeServer::remove_window(const std::string& label) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return;
    session = std::move(it->second.session);
    impl_->windows.erase(it);
  }
  // Closed after the entry is gone, so the session's detach() finds nothing and on_disconnect is
  // not called for a removed window.
  if (session) session->close_replaced();
}

// Text for a connected page is queued at once. Without a page it is kept for the next attach() if
// `keep` is set, and dropped otherwise.
void BridgeServer::send_text(const std::string& label, std::string text, bool keep) {
  bool overflowed = false;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return;
    auto& entry = it->second;
    if (entry.session) {
      entry.session->enqueue(Frame{false, std::move(text)});
    } else if (keep) {
      // One frame leaves for each that enters, so the newest kPendingFramesLimit events survive.
      // The flag limits the warning to one per window entry.
      if (entry.pending.size() >= kPendingFramesLimit) {
        entry.pending.pop_front();
        overflowed = !std::exchange(entry.told_overflow, true);
      }
      entry.pending.push_back(Frame{false, std::move(text)});
    }
  }
  // Logged without the lock: a log sink may send to the windows itself.
  if (overflowed)
    logger()->warn("window {} has not connected; its oldest kept events are dropped", label);
}

// For answers that belong to one page. If page 3 was replaced by page 4, an answer for 3 returns
// false instead of reaching 4. True means queued, not received.
bool BridgeServer::send_text_to(const std::string& label, std::uint64_t connection,
                                std::string text) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end() || it->second.connection != connection || !it->second.session) {
    return false;
  }
  it->second.session->enqueue(Frame{false, std::move(text)});
  return true;
}

bool BridgeServer::send_text_if_connected(const std::string& label, std::string text) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end() || !it->second.session) return false;
  it->second.session->enqueue(Frame{false, std::move(text)});
  return true;
}

bool BridgeServer::send_binary_to(const std::string& label, std::uint64_t connection,
                                  std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->windows.find(label);
  // The number alone is not enough: after a disconnect the entry still carries the last page's.
  if (it == impl_->windows.end() || it->second.connection != connection || !it->second.session) {
    return false;
  }
  it->second.session->enqueue(Frame{true, std::string(bytes.begin(), bytes.end())});
  return true;
}

bool BridgeServer::send_binaries_to(const std::string& label, std::uint64_t connection,
                                    std::vector<std::string> frames) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end() || it->second.connection != connection || !it->second.session) {
    return false;
  }
  // One post for the whole list keeps its frames together in the queue and lets them share a
  // batch.
  it->second.session->enqueue_all(std::move(frames));
  return true;
}

void BridgeServer::set_app_wide_interest(const std::string& label, std::uint64_t connection,
                                         const std::string& event, bool on) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->windows.find(label);
  // A late request from a former page must not change what its successor listens to.
  if (it == impl_->windows.end() || it->second.connection != connection) return;
  if (on) {
    it->second.app_wide.insert(event);
  } else {
    it->second.app_wide.erase(event);
  }
}

std::vector<std::string> BridgeServer::app_wide_listeners(const std::string& event) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (const auto& [label, entry] : impl_->windows) {
    // The set outlives a disconnect, so a window without a page is skipped here. Labels are
    // returned as copies, which lets the caller send to them after the lock is released.
    if (entry.session && entry.app_wide.contains(event)) out.push_back(label);
  }
  return out;
}

void BridgeServer::set_window_interest(const std::string& label, std::uint64_t connection,
                                       const std::string& event, bool on) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->windows.find(label);
  // The same guard as for the app-wide set: only the window's latest page may change it.
  if (it == impl_->windows.end() || it->second.connection != connection) return;
  if (on) {
    it->second.window_listens.insert(event);
  } else {
    it->second.window_listens.erase(event);
  }
}

bool BridgeServer::page_listens(const std::string& label, const std::string& event) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->windows.find(label);
  return it != impl_->windows.end() && it->second.session &&
         it->second.window_listens.contains(event);
}

bool BridgeServer::connected(const std::string& label) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->windows.find(label);
  return it != impl_->windows.end() && it->second.session != nullptr;
}

// True only while that very page is attached; a page that left without a successor is not current,
// although its number is still in the entry.
bool BridgeServer::is_current(const std::string& label, std::uint64_t connection) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->windows.find(label);
  return it != impl_->windows.end() && it->second.session != nullptr &&
         it->second.connection == connection;
}

}  // namespace zelto::window
