// hostprobe: a developer's window on a terminal host.
//
//   hostprobe serve --home DIR
//       Starts a host whose data folder is DIR/.zelto (as if DIR were the home folder), prints its
//       port on one line and serves until killed.
//   hostprobe send [--endpoint FILE] [--post] [--wait-events N] [--zelto] [--timeout SECONDS]
//       Sends each line of standard input as one Request (ids 1, 2, ... or, with --post, as posts)
//       and prints every message of the host as one JSON line; output frames as
//       {"frame":2,"stream":N,"seq":N,"data_b64":"..."} (replay pieces with frame 3 and their size
//       and last flag). Ends when every request has its reply and N events have come; exits 1 when
//       the host hangs up or nothing more comes within the time limit (10 s).
//   hostprobe answer [--endpoint FILE] [--own-prompts SESSION]... [--delay MS] [--answer
//   TYPE=JSON]...
//       Opens as the application, takes the prompts of each SESSION, prints {"ready":true} once the
//       host has taken them all, then prints each `asked` event as one JSON line and answers it on
//       a thread of its own after MS milliseconds with the JSON given for the question's type
//       ({"type":"unknown"} for any other). Ends when its standard input closes.
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/ask.h"
#include "host/local_host.h"
#include "host/wire.h"

namespace {

using namespace zelto;
using namespace zelto::host;

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                      std::uint8_t(bytes[i + 2]);
    for (int k = 3; k >= 0; --k) out.push_back(kAlphabet[(v >> (6 * k)) & 63]);
  }
  if (i + 1 == bytes.size()) {
    std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (i + 2 == bytes.size()) {
    std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

int usage() {
  std::cerr << "usage: hostprobe serve --home DIR\n"
               "       hostprobe send [--endpoint FILE] [--post] [--wait-events N] [--zelto]"
               " [--timeout SECONDS]\n"
               "       hostprobe answer [--endpoint FILE] [--own-prompts SESSION]... [--delay MS]"
               " [--answer TYPE=JSON]...\n";
  return 2;
}

int serve(int argc, char** argv) {
  std::optional<std::filesystem::path> home;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else {
      return usage();
    }
  }
  if (!home) return usage();
  auto dir = std::filesystem::absolute(*home) / ".zelto";
  auto host = start_local_host(dir / "host.json", std::nullopt);
  if (!host) {
    std::cerr << "this machine's host could not be opened: " << host.error().message << "\n";
    return 1;
  }
  std::cout << host->port << std::endl;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

int send(int argc, char** argv) {
  std::optional<std::filesystem::path> endpoint;
  bool post = false;
  bool zelto = false;
  std::uint64_t wait_events = 0;
  int timeout_s = 10;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--endpoint" && i + 1 < argc) {
      endpoint = argv[++i];
    } else if (a == "--post") {
      post = true;
    } else if (a == "--zelto") {
      zelto = true;
    } else if (a == "--wait-events" && i + 1 < argc) {
      wait_events = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--timeout" && i + 1 < argc) {
      timeout_s = std::atoi(argv[++i]);
    } else {
      return usage();
    }
  }
  if (!endpoint) {
    auto file = local_endpoint_file();
    if (!file) {
      std::cerr << file.error() << "\n";
      return 1;
    }
    endpoint = *file;
  }

  auto socket = dial_local_host(*endpoint);
  if (!socket) {
    std::cerr << "could not reach the host: " << socket.error().message << "\n";
    return 1;
  }
  auto opened = open_client_side(
      *socket, ClientHello{kProtocolVersion, kProtocolVersion, machine_host_name(), zelto});
  if (!opened) {
    std::cerr << "could not open: " << opened.error().error.message << "\n";
    return 1;
  }

  // Each line goes out as written, so a line the host cannot read can be tried too.
  std::uint64_t sent = 0;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string message =
        post ? fmt::format(R"({{"type":"post","request":{}}})", line)
             : fmt::format(R"({{"type":"request","id":{},"request":{}}})", sent + 1, line);
    if (auto ok = write_json_frame(*socket, message); !ok) {
      std::cerr << "could not send: " << ok.error().message << "\n";
      return 1;
    }
    ++sent;
  }
  const std::uint64_t replies_due = post ? 0 : sent;

  std::uint64_t replies = 0, events = 0;
  (void)socket->set_read_timeout(std::chrono::seconds(timeout_s));
  while (replies < replies_due || events < wait_events) {
    auto frame = read_host_frame(*socket);
    if (!frame) {
      std::cerr << "no more from the host: " << frame.error().message << "\n";
      return 1;
    }
    if (!*frame) {
      std::cerr << "the host hung up\n";
      return 1;
    }
    const Frame& f = **frame;
    if (f.kind == kJsonFrame) {
      std::cout << f.payload << "\n";
      if (auto m = parse_host_json_bytes(f.payload)) {
        if (std::holds_alternative<ReplyMessage>(*m)) ++replies;
        if (std::holds_alternative<EventMessage>(*m)) ++events;
      } else if (auto e = read_envelope(f.payload); e && e->type == "reply") {
        ++replies;
      }
    } else if (f.kind == kOutputFrame || f.kind == kReplayFrame) {
      auto chunk = parse_output_frame(f.payload, f.kind == kReplayFrame);
      if (!chunk) {
        std::cout << fmt::format(R"({{"frame":{},"error":"{}"}})", f.kind, chunk.error().message)
                  << "\n";
      } else if (!chunk->last) {
        std::cout << fmt::format(R"({{"frame":2,"stream":{},"seq":{},"data_b64":"{}"}})",
                                 chunk->stream, chunk->seq, base64(chunk->bytes))
                  << "\n";
      } else {
        std::cout << fmt::format(
                         R"({{"frame":3,"stream":{},"seq":{},"cols":{},"rows":{},"last":{},)"
                         R"("data_b64":"{}"}})",
                         chunk->stream, chunk->seq, chunk->size.cols, chunk->size.rows,
                         *chunk->last ? "true" : "false", base64(chunk->bytes))
                  << "\n";
      }
    } else {
      std::cout << fmt::format(R"({{"frame":{},"bytes":{}}})", f.kind, f.payload.size()) << "\n";
    }
    std::cout.flush();
  }
  return 0;
}

int answer(int argc, char** argv) {
  std::optional<std::filesystem::path> endpoint;
  std::vector<std::string> sessions;
  std::chrono::milliseconds delay{0};
  std::map<std::string, std::string> answers;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--endpoint" && i + 1 < argc) {
      endpoint = argv[++i];
    } else if (a == "--own-prompts" && i + 1 < argc) {
      sessions.emplace_back(argv[++i]);
    } else if (a == "--delay" && i + 1 < argc) {
      delay = std::chrono::milliseconds(std::strtoll(argv[++i], nullptr, 10));
    } else if (a == "--answer" && i + 1 < argc) {
      std::string given = argv[++i];
      const auto eq = given.find('=');
      if (eq == std::string::npos) return usage();
      answers[given.substr(0, eq)] = given.substr(eq + 1);
    } else {
      return usage();
    }
  }
  if (!endpoint) {
    auto file = local_endpoint_file();
    if (!file) {
      std::cerr << file.error() << "\n";
      return 1;
    }
    endpoint = *file;
  }
  auto socket = dial_local_host(*endpoint);
  if (!socket) {
    std::cerr << "could not reach the host: " << socket.error().message << "\n";
    return 1;
  }
  auto opened = open_client_side(
      *socket, ClientHello{kProtocolVersion, kProtocolVersion, machine_host_name(), true});
  if (!opened) {
    std::cerr << "could not open: " << opened.error().error.message << "\n";
    return 1;
  }

  std::mutex lock;  // one writer at a time, on the socket and on standard output
  auto print = [&](const std::string& line) {
    std::lock_guard hold(lock);
    std::cout << line << std::endl;
  };
  // Taken as requests, so that "ready" can wait for the host to have taken every session.
  std::uint64_t id = 0;
  for (const auto& session : sessions) {
    std::lock_guard hold(lock);
    if (!write_client_request(*socket, req::OwnPrompts{session}, ++id)) {
      std::cerr << "could not send\n";
      return 1;
    }
  }
  if (sessions.empty()) print(R"({"ready":true})");

  std::thread reader([&] {
    std::uint64_t replies = 0;
    for (;;) {
      auto frame = read_host_frame(*socket);
      if (!frame || !*frame) break;
      if ((*frame)->kind != kJsonFrame) continue;
      const std::string& payload = (*frame)->payload;
      auto message = parse_host_json_bytes(payload);
      if (!message) continue;
      if (std::holds_alternative<ReplyMessage>(*message)) {
        if (++replies == sessions.size()) print(R"({"ready":true})");
        continue;
      }
      const auto* event = std::get_if<EventMessage>(&*message);
      const auto* asked = event ? std::get_if<ev::Asked>(&event->event) : nullptr;
      if (asked == nullptr) continue;
      print(payload);
      const auto question = nlohmann::json::parse(asked->question, nullptr, false);
      std::string type;
      if (question.is_object() && question.contains("type") && question["type"].is_string()) {
        type = question["type"];
      }
      const auto given = answers.find(type);
      const std::string text = given != answers.end() ? given->second : R"({"type":"unknown"})";
      std::thread([&, relay = asked->relay, text] {
        std::this_thread::sleep_for(delay);
        std::lock_guard hold(lock);
        (void)write_client_request(*socket, req::Answer{relay, text}, std::nullopt);
      }).detach();
    }
    std::quick_exit(0);  // the host went: nothing is left to answer
  });
  reader.detach();

  for (std::string line; std::getline(std::cin, line);) {
  }
  std::cout.flush();
  std::quick_exit(0);  // answering threads may still sleep; they are not waited for
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "serve") return serve(argc, argv);
  if (command == "send") return send(argc, argv);
  if (command == "answer") return answer(argc, argv);
  return usage();
}
