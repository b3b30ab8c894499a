// zelto-relay: the relay server that endpoints behind NATs meet at. It forwards QUIC packets
// between registered endpoint ids and cannot read them.
//   zelto-relay [--listen IP[:PORT]] [--max-peers N] [--rate DATAGRAMS_PER_SECOND]
// It prints "listening ADDR:PORT" once it is ready and ends cleanly on SIGTERM or SIGINT.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/p2p/relay_server.h"

using namespace zelto::p2p;

namespace {

int usage() {
  std::fputs(
      "usage: zelto-relay [--listen IP[:PORT]] [--max-peers N] [--rate DATAGRAMS_PER_SECOND]\n",
      stderr);
  return 2;
}

template <class T>
bool number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size() && out > 0;
}

// "IP", "IP:PORT", "[IPv6]" or "[IPv6]:PORT".
bool listen_address(std::string_view text, relay::ServerOptions& o) {
  if (auto full = parse_socket_address(text)) {
    o.listen_ip = full->ip;
    o.port = full->port;
    return true;
  }
  if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
  if (text.empty()) return false;
  if (!parse_socket_address(std::string(text.find(':') != std::string_view::npos ? "[" : "") +
                            std::string(text) +
                            (text.find(':') != std::string_view::npos ? "]" : "") + ":1"))
    return false;
  o.listen_ip = std::string(text);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  relay::ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    std::string_view value = argv[++i];
    if (arg == "--listen") {
      if (!listen_address(value, options)) return usage();
    } else if (arg == "--max-peers") {
      if (!number(value, options.max_peers)) return usage();
    } else if (arg == "--rate") {
      if (!number(value, options.rate)) return usage();
    } else {
      return usage();
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set,
                  nullptr);  // before the server's thread starts, so it inherits the mask
  auto server = relay::Server::start(options);
  if (!server) {
    std::fprintf(stderr, "zelto-relay: %s\n", server.error().message().c_str());
    return 1;
  }
  std::printf("listening %s\n", (*server)->local_address().to_string().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  (*server)->stop();
  return 0;
}
