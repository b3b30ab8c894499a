// p2p-probe: a developer tool for the peer-to-peer transport.
//   p2p-probe id KEYFILE
//   p2p-probe listen --key K --alpn A [--alpn B] [--bind IP] [--port P] [--relay HOST[:PORT]]
//   [--echo] p2p-probe dial --key K --peer ID[@ADDR:PORT] --alpn A [--relay HOST[:PORT]] [--send
//   TEXT] [--bulk BYTES]
//                  [--stream SECONDS] [--mdns NAME] [--close CODE:REASON] [--accept-stream]
//   p2p-probe listen ... --mdns NAME [--user-data TEXT] [--ttl SECONDS]
//                  (also announces itself on the local network; lines on stdin change it:
//                  "user-data TEXT", "user-data" alone clears it, "close" ends the listener)
// dial --stream runs an echo stream for that long and checks that every byte comes back in order;
// dial --mdns finds the peer's address by local discovery (waiting up to 5 s for it);
// dial --accept-stream waits for the stream the peer opens, prints the first bytes it sends in
// hexadecimal ("stream: ..."), then how the connection ended.
//   p2p-probe browse NAME                                   (discovery events as JSON lines)
// Both sides print a line per change of a connection's paths ("path relay 203.0.113.1:7842
// selected"). A key file holds a 32-byte Ed25519 secret key as 64 hexadecimal characters; `id`
// makes one (owner only) when the file does not exist.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/owner_only_file.h"
#include "platform/p2p/bridge.h"
#include "platform/p2p/mdns.h"
#include "platform/p2p/p2p.h"

using namespace zelto::p2p;

namespace {

int usage() {
  std::fputs(
      "usage: p2p-probe id KEYFILE\n"
      "       p2p-probe listen --key K --alpn A [--alpn B] [--bind IP] [--port P] [--relay "
      "HOST[:PORT]] [--echo]\n"
      "       p2p-probe dial --key K --peer ID[@ADDR:PORT] --alpn A [--relay HOST[:PORT]] [--send "
      "TEXT]"
      " [--bulk BYTES] [--stream SECONDS] [--mdns NAME] [--close CODE:REASON] [--accept-stream]\n"
      "       p2p-probe listen ... --mdns NAME [--user-data TEXT] [--ttl SECONDS]\n"
      "       p2p-probe browse NAME\n",
      stderr);
  return 2;
}

std::optional<SecretKey> load_key(const std::string& path, bool create) {
  std::ifstream in(path);
  if (!in) {
    if (!create) {
      std::fprintf(stderr, "p2p-probe: cannot read %s\n", path.c_str());
      return std::nullopt;
    }
    SecretKey key = generate_secret_key();
    EndpointId as_id{};
    std::copy(key.begin(), key.end(), as_id.begin());
    if (auto w = zelto::write_owner_only_file(path, endpoint_id_to_hex(as_id)); !w) {
      std::fprintf(stderr, "p2p-probe: cannot write %s: %s\n", path.c_str(),
                   w.error().message().c_str());
      return std::nullopt;
    }
    return key;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  auto first = s.find_first_not_of(" \t\r\n");
  auto last = s.find_last_not_of(" \t\r\n");
  s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
  auto decoded = endpoint_id_from_hex(s);  // the same 32-byte hexadecimal form
  if (!decoded) {
    std::fprintf(stderr, "p2p-probe: %s does not hold 64 hexadecimal characters\n", path.c_str());
    return std::nullopt;
  }
  SecretKey key{};
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return key;
}

std::string describe(const CloseInfo& info) {
  const char* who = "";
  switch (info.origin) {
    case CloseOrigin::local:
      who = "closed here";
      break;
    case CloseOrigin::peer:
      who = "closed by the peer";
      break;
    case CloseOrigin::idle_timeout:
      who = "idle timeout";
      break;
    case CloseOrigin::transport_error:
      who = "transport error";
      break;
    case CloseOrigin::endpoint_closed:
      who = "endpoint closed";
      break;
  }
  return fmt::format("{} ({} code {} \"{}\")", who, info.application ? "application" : "transport",
                     info.code, info.reason);
}

struct Args {
  std::string command;
  std::map<std::string, std::vector<std::string>> options;
  std::vector<std::string> positional;
  bool has(const std::string& k) const { return options.contains(k); }
  std::string one(const std::string& k) const {
    return has(k) ? options.at(k).back() : std::string();
  }
};

Args parse(int argc, char** argv) {
  Args a;
  if (argc > 1) a.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--echo" || arg == "--accept-stream") {
      a.options[arg].push_back("");
    } else if (arg.starts_with("--") && i + 1 < argc) {
      a.options[arg].push_back(argv[++i]);
    } else {
      a.positional.push_back(arg);
    }
  }
  return a;
}

// "HOST", "HOST:PORT" or "[IPv6]:PORT"; the port is 7842 unless given.
std::optional<RelaySetting> relay_of(const Args& a) {
  if (!a.has("--relay")) return std::nullopt;
  std::string text = a.one("--relay");
  RelaySetting r;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    r.host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      r.port = static_cast<std::uint16_t>(std::stoi(text.substr(close + 2)));
    }
  } else if (auto colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
    r.host = text.substr(0, colon);
    r.port = static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1)));
  } else {
    r.host = text;
  }
  return r;
}

// Prints "path KIND ADDR selected" for the selected path each time the paths change.
void print_paths(Connection& c) {
  c.watch_paths(
      [](const std::vector<PathInfo>& paths) {
        for (const auto& p : paths) {
          if (!p.selected) continue;
          std::printf("path %s %s selected\n", p.kind == PathKind::relay ? "relay" : "direct",
                      p.remote.to_string().c_str());
        }
        std::fflush(stdout);
      },
      [] {});
}

void serve_stream(BiStream s, bool echo) {
  std::vector<std::uint8_t> buf(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    auto n = bridge_read(*s.recv, buf);
    if (!n) {
      std::printf("stream failed: %s\n", n.error().message().c_str());
      return;
    }
    if (*n == 0) break;
    total += *n;
    if (echo) {
      if (!bridge_write_all(*s.send, std::span(buf.data(), *n))) return;
    } else if (total <= 4096) {
      std::fwrite(buf.data(), 1, *n, stdout);
      std::fflush(stdout);
    }
  }
  std::printf("\nstream ended after %llu bytes\n", static_cast<unsigned long long>(total));
  std::fflush(stdout);
  (void)bridge_finish(*s.send);
}

int listen(const Args& a) {
  auto key = load_key(a.one("--key"), false);
  if (!key || !a.has("--alpn")) return usage();
  EndpointConfig config;
  config.secret_key = *key;
  config.alpns = a.options.at("--alpn");
  if (a.has("--bind")) config.bind_ip = a.one("--bind");
  if (a.has("--port")) config.port = static_cast<std::uint16_t>(std::stoi(a.one("--port")));
  if (a.has("--relay")) {
    auto r = relay_of(a);
    if (!r) return usage();
    config.relay = *r;
  }
  auto ep = bind_endpoint(config);
  if (!ep) {
    std::fprintf(stderr, "p2p-probe: %s\n", ep.error().message().c_str());
    return 1;
  }
  std::shared_ptr<Discovery> discovery;
  if (a.has("--mdns")) {
    MdnsConfig m;
    m.service_name = a.one("--mdns");
    m.id = (*ep)->id();
    m.port = (*ep)->local_address().port;
    if (a.has("--user-data")) m.user_data = a.one("--user-data");
    if (a.has("--ttl")) m.ttl = std::chrono::seconds(std::stoi(a.one("--ttl")));
    auto d = start_mdns(m);
    if (!d) {
      std::fprintf(stderr, "p2p-probe: %s\n", d.error().message().c_str());
      return 1;
    }
    discovery = *d;
    (*ep)->add_lookup(discovery);
  }
  bool echo = a.has("--echo");
  std::printf("listening %s@%s\n", endpoint_id_to_hex((*ep)->id()).c_str(),
              (*ep)->local_address().to_string().c_str());
  std::fflush(stdout);
  if (discovery) {
    std::thread([discovery, endpoint = *ep] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line == "close") {
          discovery->close();  // goodbyes
          bridge_close_endpoint(*endpoint);
          std::printf("closed\n");
          std::fflush(stdout);
          std::exit(0);
        }
        if (line == "user-data" || line.starts_with("user-data ")) {
          std::optional<std::string> text;
          if (line.size() > 10) text = line.substr(10);
          auto r = discovery->set_user_data(text);
          std::printf("user data %s\n", r ? "set" : r.error().message().c_str());
          std::fflush(stdout);
        }
      }
    }).detach();
  }
  for (;;) {
    auto conn = bridge_accept(**ep);
    if (!conn) {
      std::fprintf(stderr, "p2p-probe: %s\n", conn.error().message().c_str());
      return 1;
    }
    std::thread([c = *conn, echo] {
      std::printf("accepted %s on %s\n", endpoint_id_to_hex(c->remote_id()).c_str(),
                  c->alpn().c_str());
      std::fflush(stdout);
      print_paths(*c);
      std::vector<std::thread> streams;
      for (;;) {
        auto s = bridge_accept_bi(*c);
        if (!s) break;
        streams.emplace_back(serve_stream, *s, echo);
      }
      for (auto& t : streams) t.join();
      if (auto info = c->close_info()) std::printf("connection %s\n", describe(*info).c_str());
      std::fflush(stdout);
    }).detach();
  }
}

// Writes a counting pattern for `length`, a little at a time, and checks that the echo brings back
// every byte once and in order.
int echo_stream(Connection& c, std::chrono::seconds length) {
  auto s = bridge_open_bi(c);
  if (!s) {
    std::fprintf(stderr, "p2p-probe: %s\n", s.error().message().c_str());
    return 1;
  }
  auto pattern = [](std::uint64_t i) { return static_cast<std::uint8_t>(i % 251); };
  std::uint64_t sent = 0;
  std::thread writer([&] {
    auto end = std::chrono::steady_clock::now() + length;
    std::vector<std::uint8_t> block(4096);
    while (std::chrono::steady_clock::now() < end) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = pattern(sent + i);
      if (!bridge_write_all(*s->send, block)) return;
      sent += block.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    (void)bridge_finish(*s->send);
  });
  std::vector<std::uint8_t> buf(64 * 1024);
  std::uint64_t got = 0;
  int status = 0;
  for (;;) {
    auto n = bridge_read(*s->recv, buf);
    if (!n) {
      std::printf("stream failed after %llu bytes: %s\n", static_cast<unsigned long long>(got),
                  n.error().message().c_str());
      status = 1;
      break;
    }
    if (*n == 0) break;
    if (got == 0) {
      std::printf("stream: echoing\n");
      std::fflush(stdout);
    }
    for (std::size_t i = 0; i < *n; ++i, ++got) {
      if (buf[i] != pattern(got)) {
        std::printf("stream: byte %llu differs\n", static_cast<unsigned long long>(got));
        status = 1;
        break;
      }
    }
    if (status) break;
  }
  if (status) {
    s->recv->stop(0);
    s->send->reset(0);  // ends a writer that waits for room
  }
  writer.join();
  if (status == 0 && got != sent) {
    std::printf("stream: %llu of %llu bytes came back\n", static_cast<unsigned long long>(got),
                static_cast<unsigned long long>(sent));
    status = 1;
  }
  if (status == 0)
    std::printf("stream: %llu bytes came back in order\n", static_cast<unsigned long long>(got));
  std::fflush(stdout);
  return status;
}

int dial(const Args& a) {
  auto key = load_key(a.one("--key"), false);
  std::string peer = a.one("--peer");
  auto at = peer.find('@');
  if (!key || peer.empty() || !a.has("--alpn")) return usage();
  auto id = endpoint_id_from_hex(peer.substr(0, at));
  std::vector<SocketAddress> direct;
  if (at != std::string::npos) {
    auto addr = parse_socket_address(peer.substr(at + 1));
    if (!addr)
      id.reset();
    else
      direct.push_back(*addr);
  }
  if (!id) {
    std::fprintf(stderr, "p2p-probe: --peer wants ID or ID@ADDR:PORT\n");
    return 2;
  }
  EndpointConfig config;
  config.secret_key = *key;
  auto relay = relay_of(a);
  if (a.has("--relay") && !relay) return usage();
  if (relay) config.relay = *relay;
  auto ep = bind_endpoint(config);
  if (!ep) {
    std::fprintf(stderr, "p2p-probe: %s\n", ep.error().message().c_str());
    return 1;
  }
  std::shared_ptr<Discovery> discovery;
  if (a.has("--mdns")) {
    MdnsConfig m;
    m.service_name = a.one("--mdns");
    m.id = (*ep)->id();
    m.port = (*ep)->local_address().port;
    auto d = start_mdns(m);
    if (!d) {
      std::fprintf(stderr, "p2p-probe: %s\n", d.error().message().c_str());
      return 1;
    }
    discovery = *d;
    (*ep)->add_lookup(discovery);
    for (int i = 0; i < 100 && discovery->lookup(*id).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto conn = bridge_connect(**ep, EndpointAddress{*id, relay, direct}, a.one("--alpn"),
                             std::chrono::seconds(15));
  if (!conn) {
    std::fprintf(stderr, "p2p-probe: %s\n", conn.error().message().c_str());
    return 1;
  }
  std::printf("connected to %s on %s\n", endpoint_id_to_hex((*conn)->remote_id()).c_str(),
              (*conn)->alpn().c_str());
  std::fflush(stdout);
  print_paths(**conn);
  int status = 0;
  if (a.has("--stream"))
    status = echo_stream(**conn, std::chrono::seconds(std::stoi(a.one("--stream"))));
  if (a.has("--send") || a.has("--bulk")) {
    auto s = bridge_open_bi(**conn);
    if (!s) {
      std::fprintf(stderr, "p2p-probe: %s\n", s.error().message().c_str());
      return 1;
    }
    std::uint64_t bulk = a.has("--bulk") ? std::stoull(a.one("--bulk")) : 0;
    std::string text = a.one("--send");
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
      if (!text.empty())
        (void)bridge_write_all(
            *s->send, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      std::vector<std::uint8_t> block(256 * 1024, 0x5a);
      for (std::uint64_t sent = 0; sent < bulk;) {
        auto n = std::min<std::uint64_t>(block.size(), bulk - sent);
        if (!bridge_write_all(*s->send, std::span(block.data(), n))) break;
        sent += n;
      }
      (void)bridge_finish(*s->send);
    });
    std::vector<std::uint8_t> buf(64 * 1024);
    std::uint64_t got = 0;
    std::string reply;
    for (;;) {
      auto n = bridge_read(*s->recv, buf);
      if (!n) {
        std::fprintf(stderr, "p2p-probe: %s\n", n.error().message().c_str());
        status = 1;
        break;
      }
      if (*n == 0) break;
      got += *n;
      if (reply.size() < 4096)
        reply.append(reinterpret_cast<char*>(buf.data()), std::min<std::size_t>(*n, 4096));
    }
    writer.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (bulk) {
      std::printf("bulk: sent %llu bytes, %llu came back in %.3f s (%.1f MB/s each way)\n",
                  static_cast<unsigned long long>(bulk + text.size()),
                  static_cast<unsigned long long>(got), secs,
                  static_cast<double>(bulk) / secs / 1e6);
    } else {
      std::printf("reply: %s\n", reply.c_str());
    }
  }
  if (a.has("--accept-stream")) {
    // The peer speaks first on a stream it opens (a host greets): show what it says, up to 64 KiB
    // or until it has been quiet for a second.
    if (auto s = bridge_accept_bi(**conn, std::chrono::seconds(10)); s) {
      std::vector<std::uint8_t> first;
      std::vector<std::uint8_t> buf(4096);
      while (first.size() < 64 * 1024) {
        auto n = bridge_read(*s->recv, buf, std::chrono::milliseconds(1000));
        if (!n || *n == 0) break;
        first.insert(first.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
      }
      std::string hex;
      for (auto b : first) hex += fmt::format("{:02x}", b);
      std::printf("stream: %s\n", hex.c_str());
    } else {
      std::printf("no stream: %s\n", s.error().message().c_str());
    }
    std::fflush(stdout);
  }
  if (a.has("--close")) {
    std::string close_arg = a.one("--close");
    auto colon = close_arg.find(':');
    std::uint64_t code = std::stoull(close_arg.substr(0, colon));
    std::string reason = colon == std::string::npos ? std::string() : close_arg.substr(colon + 1);
    (*conn)->close(code, reason);
  }
  if (auto info = bridge_wait_closed(**conn, a.has("--close") || a.has("--accept-stream")
                                                 ? std::chrono::milliseconds(2000)
                                                 : std::chrono::milliseconds(200)))
    std::printf("connection %s\n", describe(*info).c_str());
  bridge_close_endpoint(**ep);
  return status;
}

// Text as a JSON string.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int browse(const Args& a) {
  if (a.positional.size() != 1) return usage();
  MdnsConfig m;
  m.service_name = a.positional[0];
  m.id = endpoint_id_of(generate_secret_key());  // a browser of its own, announced like any other
  m.port = 9;
  auto d = start_mdns(m);
  if (!d) {
    std::fprintf(stderr, "p2p-probe: %s\n", d.error().message().c_str());
    return 1;
  }
  auto events = (*d)->subscribe();
  while (auto e = events->next()) {
    std::string line =
        fmt::format("{{\"event\":\"{}\",\"id\":\"{}\"",
                    e->kind == DiscoveryEvent::Kind::discovered ? "discovered" : "expired",
                    endpoint_id_to_hex(e->id));
    if (e->kind == DiscoveryEvent::Kind::discovered)
      line += ",\"user_data\":" + (e->user_data ? json_string(*e->user_data) : std::string("null"));
    if (auto addrs = (*d)->lookup(e->id);
        !addrs.empty() && e->kind == DiscoveryEvent::Kind::discovered)
      line += ",\"address\":" + json_string(addrs[0].to_string());
    std::printf("%s}\n", line.c_str());
    std::fflush(stdout);
  }
  return 0;
}

int show_id(const Args& a) {
  if (a.positional.size() != 1) return usage();
  auto key = load_key(a.positional[0], true);
  if (!key) return 1;
  std::printf("%s\n", endpoint_id_to_hex(endpoint_id_of(*key)).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a = parse(argc, argv);
  try {
    if (a.command == "id") return show_id(a);
    if (a.command == "listen") return listen(a);
    if (a.command == "dial") return dial(a);
    if (a.command == "browse") return browse(a);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "p2p-probe: %s\n", e.what());
    return 2;
  }
  return usage();
}
