// pipeline-client: the whole output pipeline measured against its peers (bench/pipeline.sh runs
// it).
//
//   pipeline-client throughput PEER [--megabytes N] [--producer base64|fast]
//       Times a shell printing base64 of N MB (default 150, about 200 MB of output) from
//       /dev/urandom, delivered to a reader that keeps up. Prints "PEER throughput BYTES SECONDS".
//       The fast producer writes the same amount of base64 text from a file held in the page cache
//       in 64 KiB blocks, which outruns the pseudo terminal, so the row measures the path itself.
//   pipeline-client flood PEER [--sessions N] [--megabytes N] [--producer base64|fast]
//       N sessions (default 10) printing at once. Prints "PEER flood SESSIONS BYTES SECONDS CPU",
//       CPU being the seconds the terminal server spent (this host's threads, or tmux's server and
//       clients; -1 for the bare pty, which has none).
//   pipeline-client replay host
//       A session that printed far more than the 1 MiB of output kept for replay; a second window
//       attaches, and the time until the replay's last piece arrives is printed as
//       "host replay BYTES MILLISECONDS".
//   pipeline-client idle host|tmux [--sessions N]
//       The memory an idle session costs the terminal server: its resident size before and after N
//       idle shells (default 20), per session, as "PEER idle SESSIONS KIB_PER_SESSION" (the shells'
//       own memory is not counted).
//   pipeline-client latency PEER [--samples N]
//       Types one key at a time into `cat` and times until its echo arrives. Prints
//       "PEER latency P50_US P99_US".
//
// PEER is one of:
//   host   this host, started in-process, to a client over loopback that acknowledges every chunk
//   pty    a bare pseudo terminal read directly
//   tmux   tmux with an attached client (the client's terminal is a pseudo terminal read here)
//   dtach  dtach with an attached client, the same way
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/local_host.h"
#include "host/wire.h"
#include "platform/process.h"
#include "platform/pty.h"
#include "platform/random.h"

namespace {

using namespace zelto;
using namespace zelto::host;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 65536;

std::uint64_t output_size(int megabytes) {
  // base64 with its 76-column lines: 4 characters per 3 bytes plus a line feed per line.
  const std::uint64_t chars = (static_cast<std::uint64_t>(megabytes) * 1000000 + 2) / 3 * 4;
  return chars + (chars + 75) / 76;
}

// What a session runs to print its output, and how many bytes that is.
struct Producer {
  std::string command;
  std::uint64_t bytes = 0;
};

// The fast producer's text: lines of 76 base64 characters, as many bytes as base64 would print.
std::optional<std::filesystem::path> fast_file(int megabytes,
                                               const std::filesystem::path& scratch) {
  const auto path = scratch / fmt::format("fast-{}.txt", megabytes);
  if (std::filesystem::exists(path)) return path;
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::ofstream out(path, std::ios::binary);
  std::uint64_t left = output_size(megabytes);
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  std::string line;
  while (left > 0) {
    line.clear();
    for (int i = 0; i < 76 && line.size() + 1 < left; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      line.push_back(kAlphabet[x & 63]);
    }
    line.push_back('\n');
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    left -= line.size();
  }
  if (!out.flush()) return std::nullopt;
  // Read once, so that every run finds it in the page cache.
  std::ifstream warm(path, std::ios::binary);
  std::vector<char> sink(1 << 16);
  while (warm.read(sink.data(), static_cast<std::streamsize>(sink.size()))) {
  }
  return path;
}

std::optional<Producer> make_producer(const std::string& kind, int megabytes,
                                      const std::filesystem::path& scratch) {
  if (kind == "base64") {
    return Producer{fmt::format("head -c {} /dev/urandom | base64", megabytes * 1000000LL),
                    output_size(megabytes)};
  }
  if (kind == "fast") {
    auto file = fast_file(megabytes, scratch);
    if (!file) return std::nullopt;
    return Producer{fmt::format("dd if={} bs=64k status=none", file->string()),
                    output_size(megabytes)};
  }
  return std::nullopt;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& v) { return static_cast<double>(v.tv_sec) + v.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// User and system seconds of a process (its own, not its children's), from /proc; a process that
// ended and was not yet waited for still has them. -1 when it is gone.
double proc_cpu_seconds(std::uint32_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double ticks = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(f);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string bash() {
  return std::filesystem::exists("/bin/bash") ? "/bin/bash" : "bash";
}

std::map<std::string, std::string> child_env() {
  auto env = platform::environment_map();
  env["TERM"] = "xterm-256color";
  return env;
}

// The program a peer runs `shell_command` under, on the pseudo terminal this tool reads.
std::optional<platform::Command> peer_command(const std::string& peer, const std::string& command,
                                              const std::filesystem::path& scratch) {
  platform::Command c;
  c.env = child_env();
  if (peer == "pty") {
    c.program = bash();
    c.args = {"--noprofile", "--norc", "-c", command};
  } else if (peer == "tmux") {
    c.program = "tmux";
    c.args = {"-f",          "/dev/null",
              "-S",          (scratch / "tmux.sock").string(),
              "new-session", "-x",
              "80",          "-y",
              "24",          bash() + " --noprofile --norc -c '" + command + "'",
              ";",           "set",
              "-g",          "status",
              "off"};
  } else if (peer == "dtach") {
    c.program = "dtach";
    c.args = {
        "-c",   (scratch / "dtach.sock").string(), "-z", bash(), "--noprofile", "--norc", "-c",
        command};
  } else {
    return std::nullopt;
  }
  return c;
}

// ---------------------------------------------------------------------------------------------------
// Peers read through a pseudo terminal

struct PtyRun {
  std::shared_ptr<platform::Pty> pty;
  std::optional<platform::ChildProcess> child;
};

std::optional<PtyRun> start_on_pty(const platform::Command& command) {
  auto pty = platform::Pty::open(platform::PtySize{24, 80});
  if (!pty) return std::nullopt;
  auto child = (*pty)->start(command);
  if (!child) {
    fmt::print(stderr, "cannot start {}: {}\n", command.program, child.error().text());
    return std::nullopt;
  }
  return PtyRun{*pty, std::move(*child)};
}

int pty_throughput(const std::string& peer, const Producer& producer,
                   const std::filesystem::path& scratch) {
  auto command = peer_command(peer, producer.command, scratch);
  if (!command) return 2;
  const auto start = Clock::now();
  auto run = start_on_pty(*command);
  if (!run) return 1;
  std::vector<char> buffer(kReadSize);
  std::uint64_t total = 0;
  for (;;) {
    auto n = run->pty->read(buffer);
    if (!n || *n == 0) break;
    total += *n;
  }
  (void)run->child->wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // tmux redraws a screen rather than passing bytes on: the work done is the shell's output.
  fmt::print("{} throughput {} {:.4f}\n", peer, producer.bytes, seconds);
  if (peer == "pty" && total < producer.bytes) {
    fmt::print(stderr, "only {} bytes arrived\n", total);
    return 1;
  }
  return 0;
}

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};

Percentiles percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) {
    return us[std::min(us.size() - 1, static_cast<std::size_t>(q * (us.size() - 1) + 0.5))];
  };
  return {at(0.5), at(0.99)};
}

// Waits until `key` shows up in what `read` returns.
bool wait_for_key(const std::function<std::optional<std::string>()>& read, char key) {
  for (;;) {
    auto got = read();
    if (!got) return false;
    if (got->find(key) != std::string::npos) return true;
  }
}

constexpr std::string_view kKeys = "vwxyz";

int pty_latency(const std::string& peer, int samples, const std::filesystem::path& scratch) {
  auto command = peer_command(peer, "exec cat", scratch);
  if (!command) return 2;
  auto run = start_on_pty(*command);
  if (!run) return 1;
  std::vector<char> buffer(kReadSize);
  auto read = [&]() -> std::optional<std::string> {
    auto n = run->pty->read(buffer);
    if (!n || *n == 0) return std::nullopt;
    return std::string(buffer.data(), *n);
  };
  // Let the peer draw its first screen; then the first echo of a warm-up key tells it is ready.
  if (!run->pty->write_all("u")) return 1;
  if (!wait_for_key(read, 'u')) return 1;
  std::vector<double> us;
  for (int i = 0; i < samples; ++i) {
    const char key = kKeys[i % kKeys.size()];
    const auto t0 = Clock::now();
    if (!run->pty->write_all(std::string(1, key))) return 1;
    if (!wait_for_key(read, key)) return 1;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (i % 60 == 59) {
      // A fresh line now and then, so a redrawing peer never scrolls the keys out of sight.
      (void)run->pty->write_all("\r");
      if (!wait_for_key(read, '\n')) return 1;
    }
  }
  auto p = percentiles(us);
  fmt::print("{} latency {:.1f} {:.1f}\n", peer, p.p50, p.p99);
  (void)run->child->kill();
  (void)run->child->wait();
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// This host

// The client's side of the connection, read through a buffer as any client that keeps up would.
class BufferedSocket final : public ByteStream {
 public:
  explicit BufferedSocket(platform::Socket socket) : socket_(std::move(socket)) {}
  std::expected<std::size_t, IoError> read_some(std::span<char> out) override {
    if (at_ == end_) {
      auto n = socket_.read_some(std::span<char>(buffer_.data(), buffer_.size()));
      if (!n) return n;
      if (*n == 0) return 0;
      at_ = 0;
      end_ = *n;
    }
    const std::size_t n = std::min(out.size(), end_ - at_);
    std::copy_n(buffer_.data() + at_, n, out.data());
    at_ += n;
    return n;
  }
  std::expected<void, IoError> write_all(std::string_view data) override {
    return socket_.write_all(data);
  }
  std::expected<void, IoError> flush() override { return socket_.flush(); }

 private:
  platform::Socket socket_;
  std::vector<char> buffer_ = std::vector<char>(256 * 1024);
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

// One client connection of this host with one shell on it.
struct HostRun {
  BufferedSocket socket;
  std::string terminal_id = random::uuid_v4();
};

std::optional<LocalHost> start_host(const std::filesystem::path& scratch) {
  auto host = start_local_host(scratch / "host.json", std::nullopt);
  if (!host) {
    fmt::print(stderr, "no host: {}\n", host.error().message);
    return std::nullopt;
  }
  return std::move(*host);
}

std::optional<HostRun> open_host_session(const LocalHost& host,
                                         const std::vector<std::string>& args) {
  auto socket = dial_local_host(host.endpoint_file);
  if (!socket) return std::nullopt;
  if (!open_client_side(*socket, ClientHello{3, 3, std::string("pipeline"), true})) {
    return std::nullopt;
  }
  HostRun run{BufferedSocket(std::move(*socket))};
  req::PtySpawn spawn;
  spawn.options.terminal_id = run.terminal_id;
  spawn.options.size = TerminalSize{80, 24};
  spawn.options.profile.shell_type = ShellType::Bash;
  spawn.options.profile.path = bash();
  spawn.options.profile.args = args;
  spawn.options.profile.enable_shell_integration = false;
  spawn.options.profile.load_user_rc = false;
  spawn.options.profile.inject_zelto_cli = false;
  spawn.options.integration_version = "1";
  spawn.window = "bench";
  spawn.stream = 1;
  if (!write_client_request(run.socket, spawn, 1)) return std::nullopt;
  return run;
}

// Reads until the reply to request `id`; false when it is a refusal or never comes.
bool wait_reply(HostRun& run, std::uint64_t id) {
  for (;;) {
    auto m = read_host_message(run.socket);
    if (!m || !*m) return false;
    if (auto* json = std::get_if<HostJson>(&**m)) {
      if (auto* r = std::get_if<ReplyMessage>(json); r && r->id == id) {
        if (!r->reply) fmt::print(stderr, "the host refused: {}\n", r->reply.error().message);
        return r->reply.has_value();
      }
    }
  }
}

// Reads the host's messages: output chunks are acknowledged at once and handed to `on_output`;
// returns false at the end of the stream (or of the connection).
bool pump_host(HostRun& run, const std::function<bool(const std::string&)>& on_output) {
  for (;;) {
    auto m = read_host_message(run.socket);
    if (!m || !*m) return false;
    if (auto* chunk = std::get_if<OutputChunk>(&**m)) {
      if (!write_client_request(run.socket, req::PtyAck{run.terminal_id, chunk->stream, chunk->seq},
                                std::nullopt)) {
        return false;
      }
      if (on_output(chunk->bytes)) return true;
    } else if (auto* json = std::get_if<HostJson>(&**m)) {
      if (auto* e = std::get_if<EventMessage>(json)) {
        if (std::holds_alternative<ev::PtyStreamEnded>(e->event)) return false;
      }
      if (auto* r = std::get_if<ReplyMessage>(json); r && !r->reply) {
        fmt::print(stderr, "the host refused: {}\n", r->reply.error().message);
        return false;
      }
    }
  }
}

int host_throughput(const Producer& producer, const std::filesystem::path& scratch) {
  const auto start = Clock::now();
  auto host = start_host(scratch);
  if (!host) return 1;
  auto run = open_host_session(*host, {"-c", producer.command});
  if (!run) return 1;
  std::uint64_t total = 0;
  pump_host(*run, [&](const std::string& bytes) {
    total += bytes.size();
    return false;
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fmt::print("host throughput {} {:.4f}\n", producer.bytes, seconds);
  if (total < producer.bytes) {
    fmt::print(stderr, "only {} bytes arrived\n", total);
    return 1;
  }
  return 0;
}

int host_latency(int samples, const std::filesystem::path& scratch) {
  auto host = start_host(scratch);
  if (!host) return 1;
  auto run = open_host_session(*host, {"-c", "exec cat"});
  if (!run || !wait_reply(*run, 1)) return 1;
  std::uint64_t id = 2;
  // Times one key: until its reply (the request's round trip) and until its echo.
  auto key_times = [&](char key) -> std::optional<std::pair<double, double>> {
    const auto t0 = Clock::now();
    const std::uint64_t mine = id++;
    if (!write_client_request(run->socket, req::PtyWrite{run->terminal_id, std::string(1, key)},
                              mine)) {
      return std::nullopt;
    }
    std::optional<double> reply_us, echo_us;
    while (!reply_us || !echo_us) {
      auto m = read_host_message(run->socket);
      if (!m || !*m) return std::nullopt;
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      if (auto* chunk = std::get_if<OutputChunk>(&**m)) {
        (void)write_client_request(
            run->socket, req::PtyAck{run->terminal_id, chunk->stream, chunk->seq}, std::nullopt);
        if (chunk->bytes.find(key) != std::string::npos) echo_us = us;
      } else if (auto* json = std::get_if<HostJson>(&**m)) {
        if (auto* r = std::get_if<ReplyMessage>(json); r && r->id == mine) reply_us = us;
      }
    }
    return std::pair{*echo_us, *reply_us};
  };
  if (!key_times('u')) return 1;
  std::vector<double> echo, reply;
  for (int i = 0; i < samples; ++i) {
    auto t = key_times(kKeys[i % kKeys.size()]);
    if (!t) return 1;
    echo.push_back(t->first);
    reply.push_back(t->second);
  }
  auto p = percentiles(echo);
  // The request's own round trip follows, for telling the host's share from the terminal's.
  fmt::print("host latency {:.1f} {:.1f} {:.1f}\n", p.p50, p.p99, percentiles(reply).p50);
  (void)write_client_request(run->socket, req::PtyKill{run->terminal_id}, id++);
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Many sessions at once

struct FloodResult {
  std::uint64_t bytes = 0;
  double seconds = 0;
  double cpu = -1;
};

// Runs a short command to its end; its standard output, or nothing when it failed.
std::optional<std::string> run_tool(const platform::Command& command) {
  auto p = platform::spawn_piped(command, platform::StdinMode::null_device);
  if (!p) return std::nullopt;
  std::string out;
  std::vector<char> buffer(4096);
  for (;;) {
    auto n = p->stdout_pipe.read_some(buffer);
    if (!n || *n == 0) break;
    out.append(buffer.data(), *n);
  }
  auto rc = p->child.wait();
  if (!rc || *rc != 0) return std::nullopt;
  return out;
}

int print_flood(const std::string& peer, int sessions, const FloodResult& r, std::uint64_t want) {
  fmt::print("{} flood {} {} {:.4f} {:.3f}\n", peer, sessions, want, r.seconds, r.cpu);
  if (peer != "tmux" && r.bytes < want) {
    fmt::print(stderr, "only {} of {} bytes arrived\n", r.bytes, want);
    return 1;
  }
  return 0;
}

int host_flood(int sessions, const Producer& producer, const std::filesystem::path& scratch) {
  auto host = start_host(scratch);
  if (!host) return 1;
  std::vector<HostRun> runs;
  for (int i = 0; i < sessions; ++i) {
    auto run = open_host_session(*host, {"-c", producer.command});
    if (!run) return 1;
    runs.push_back(std::move(*run));
  }
  const double cpu0 = process_cpu_seconds();
  const auto start = Clock::now();
  std::mutex mutex;
  std::uint64_t total = 0;
  double reader_cpu = 0;  // what this tool's own readers spent, which is not the host's
  std::vector<std::thread> readers;
  for (auto& run : runs) {
    readers.emplace_back([&, r = &run] {
      const double t0 = thread_cpu_seconds();
      std::uint64_t mine = 0;
      pump_host(*r, [&](const std::string& bytes) {
        mine += bytes.size();
        return false;
      });
      std::lock_guard lock(mutex);
      total += mine;
      reader_cpu += thread_cpu_seconds() - t0;
    });
  }
  for (auto& t : readers) t.join();
  FloodResult r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.bytes = total;
  r.cpu = process_cpu_seconds() - cpu0 - reader_cpu;
  return print_flood("host", sessions, r, producer.bytes * sessions);
}

// The bare pty (no server) or tmux (one server, a client per session, each on its own pty).
int pty_flood(const std::string& peer, int sessions, const Producer& producer,
              const std::filesystem::path& scratch) {
  std::optional<std::uint32_t> server;
  double server_cpu0 = 0;
  const auto socket = (scratch / "tmux.sock").string();
  if (peer == "tmux") {
    // A session that idles keeps the server up until its time has been read.
    platform::Command keep;
    keep.program = "tmux";
    keep.args = {"-f", "/dev/null", "-S",   socket,        "new-session",
                 "-d", "-s",        "keep", "sleep 100000"};
    keep.env = child_env();
    if (!run_tool(keep)) {
      fmt::print(stderr, "tmux did not start\n");
      return 1;
    }
    platform::Command ask = keep;
    ask.args = {"-S", socket, "display-message", "-p", "-t", "keep", "#{pid}"};
    auto out = run_tool(ask);
    if (!out || out->empty()) {
      fmt::print(stderr, "no tmux server pid\n");
      return 1;
    }
    server = static_cast<std::uint32_t>(std::stoul(*out));
    server_cpu0 = proc_cpu_seconds(*server);
  } else if (peer != "pty") {
    return 2;
  }
  std::vector<PtyRun> runs;
  const auto start = Clock::now();
  for (int i = 0; i < sessions; ++i) {
    auto command = peer_command(peer, producer.command, scratch);
    if (!command) return 2;
    auto run = start_on_pty(*command);
    if (!run) return 1;
    runs.push_back(std::move(*run));
  }
  std::mutex mutex;
  std::uint64_t total = 0;
  double clients_cpu = 0;
  std::vector<std::thread> readers;
  for (auto& run : runs) {
    readers.emplace_back([&, r = &run] {
      std::vector<char> buffer(kReadSize);
      std::uint64_t mine = 0;
      for (;;) {
        auto n = r->pty->read(buffer);
        if (!n || *n == 0) break;
        mine += *n;
      }
      // A tmux client's time, read before it is waited for.
      const double cpu = peer == "tmux" ? proc_cpu_seconds(r->child->pid()) : 0;
      (void)r->child->wait();
      std::lock_guard lock(mutex);
      total += mine;
      if (cpu > 0) clients_cpu += cpu;
    });
  }
  for (auto& t : readers) t.join();
  FloodResult r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.bytes = total;
  if (server) {
    r.cpu = proc_cpu_seconds(*server) - server_cpu0 + clients_cpu;
    platform::Command kill;
    kill.program = "tmux";
    kill.args = {"-S", socket, "kill-server"};
    kill.env = child_env();
    (void)run_tool(kill);
  }
  return print_flood(peer, sessions, r, producer.bytes * sessions);
}

// ---------------------------------------------------------------------------------------------------
// Replay and idle memory

// Resident size of a process in KiB (VmRSS), -1 when it cannot be read.
long resident_kib(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int host_replay(const std::filesystem::path& scratch) {
  auto host = start_host(scratch);
  if (!host) return 1;
  // Four times what is kept, so the kept output is full.
  auto run = open_host_session(*host, {"-c",
                                       "head -c 3000000 /dev/urandom | base64; echo zelto-replay-"
                                       "ready; exec sleep 100000"});
  if (!run) return 1;
  std::string tail;
  pump_host(*run, [&](const std::string& bytes) {
    tail = tail.size() > 64 ? tail.substr(tail.size() - 64) : tail;
    tail += bytes;
    return tail.find("zelto-replay-ready") != std::string::npos;
  });
  auto socket = dial_local_host(host->endpoint_file);
  if (!socket || !open_client_side(*socket, ClientHello{3, 3, std::string("pipeline-2"), true})) {
    return 1;
  }
  HostRun second{BufferedSocket(std::move(*socket)), run->terminal_id};
  const auto start = Clock::now();
  req::PtyAttach attach;
  attach.terminal_id = run->terminal_id;
  attach.window = "bench-2";
  attach.stream = 2;
  if (!write_client_request(second.socket, attach, 1)) return 1;
  std::uint64_t bytes = 0;
  for (;;) {
    auto m = read_host_message(second.socket);
    if (!m || !*m) return 1;
    if (auto* chunk = std::get_if<OutputChunk>(&**m)) {
      bytes += chunk->bytes.size();
      (void)write_client_request(
          second.socket, req::PtyAck{run->terminal_id, chunk->stream, chunk->seq}, std::nullopt);
      if (chunk->last && *chunk->last) break;
    } else if (auto* json = std::get_if<HostJson>(&**m)) {
      if (auto* r = std::get_if<ReplyMessage>(json); r && !r->reply) {
        fmt::print(stderr, "the host refused: {}\n", r->reply.error().message);
        return 1;
      }
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  fmt::print("host replay {} {:.2f}\n", bytes, ms);
  return 0;
}

int host_idle(int sessions, const std::filesystem::path& scratch) {
  auto host = start_host(scratch);
  if (!host) return 1;
  auto socket = dial_local_host(host->endpoint_file);
  if (!socket || !open_client_side(*socket, ClientHello{3, 3, std::string("pipeline"), true})) {
    return 1;
  }
  HostRun run{BufferedSocket(std::move(*socket))};
  // One session first, so that what every session shares (threads, tables) is in before counting.
  auto spawn = [&](std::uint64_t i) {
    req::PtySpawn spawn;
    spawn.options.terminal_id = random::uuid_v4();
    spawn.options.size = TerminalSize{80, 24};
    spawn.options.profile.shell_type = ShellType::Bash;
    spawn.options.profile.path = bash();
    spawn.options.profile.enable_shell_integration = false;
    spawn.options.profile.load_user_rc = false;
    spawn.options.profile.inject_zelto_cli = false;
    spawn.options.integration_version = "1";
    spawn.window = "bench";
    spawn.stream = i;
    return write_client_request(run.socket, spawn, i) && wait_reply(run, i);
  };
  if (!spawn(1)) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = resident_kib("self");
  for (int i = 0; i < sessions; ++i) {
    if (!spawn(static_cast<std::uint64_t>(i) + 2)) return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long after = resident_kib("self");
  fmt::print("host idle {} {:.1f}\n", sessions, static_cast<double>(after - before) / sessions);
  return 0;
}

int tmux_idle(int sessions, const std::filesystem::path& scratch) {
  const auto socket = (scratch / "tmux.sock").string();
  platform::Command c;
  c.program = "tmux";
  c.env = child_env();
  c.args = {"-f",
            "/dev/null",
            "-S",
            socket,
            "new-session",
            "-d",
            "-x",
            "80",
            "-y",
            "24",
            "-s",
            "keep",
            bash() + " --noprofile --norc"};
  if (!run_tool(c)) return 1;
  c.args = {"-S", socket, "display-message", "-p", "-t", "keep", "#{pid}"};
  auto pid = run_tool(c);
  if (!pid) return 1;
  while (!pid->empty() && pid->back() == '\n') pid->pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = resident_kib(*pid);
  for (int i = 0; i < sessions; ++i) {
    c.args = {
        "-S", socket, "new-session", "-d", "-x", "80", "-y", "24", bash() + " --noprofile --norc"};
    if (!run_tool(c)) return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long after = resident_kib(*pid);
  c.args = {"-S", socket, "kill-server"};
  (void)run_tool(c);
  fmt::print("tmux idle {} {:.1f}\n", sessions, static_cast<double>(after - before) / sessions);
  return 0;
}

// Ends every process whose command line names the scratch folder: a dtach master and a tmux server
// outlive their killed client, and the scratch folder's name is this run's own.
void end_scratch_processes(const std::filesystem::path& scratch) {
  const std::string mark = scratch.string();
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = std::stoi(name);
    if (pid == self) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (cmdline.find(mark) != std::string::npos) ::kill(pid, SIGKILL);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr,
               "usage: pipeline-client throughput|latency|flood|replay|idle host|pty|tmux|dtach"
               " [--megabytes N] [--samples N] [--sessions N] [--producer base64|fast]\n");
    return 2;
  }
  const std::string what = argv[1];
  const std::string peer = argv[2];
  int megabytes = 150;
  int samples = 1000;
  std::optional<int> sessions_flag;
  std::string producer_kind = "base64";
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--megabytes") megabytes = std::stoi(argv[i + 1]);
    if (flag == "--samples") samples = std::stoi(argv[i + 1]);
    if (flag == "--sessions") sessions_flag = std::stoi(argv[i + 1]);
    if (flag == "--producer") producer_kind = argv[i + 1];
  }
  const auto scratch =
      std::filesystem::temp_directory_path() / ("zelto-pipeline-" + random::uuid_v4_simple());
  std::filesystem::create_directories(scratch);
  int rc = 2;
  const int sessions = sessions_flag.value_or(what == "idle" ? 20 : 10);
  const auto producer = what != "throughput" && what != "flood"
                            ? std::optional<Producer>(Producer{})
                            : make_producer(producer_kind, megabytes, scratch);
  if (!producer) {
    fmt::print(stderr, "unknown producer {} (base64 or fast)\n", producer_kind);
  } else if (what == "throughput") {
    rc = peer == "host" ? host_throughput(*producer, scratch)
                        : pty_throughput(peer, *producer, scratch);
  } else if (what == "flood") {
    rc = peer == "host" ? host_flood(sessions, *producer, scratch)
                        : pty_flood(peer, sessions, *producer, scratch);
  } else if (what == "replay" && peer == "host") {
    rc = host_replay(scratch);
  } else if (what == "idle") {
    rc = peer == "host"   ? host_idle(sessions, scratch)
         : peer == "tmux" ? tmux_idle(sessions, scratch)
                          : 2;
  } else if (what == "latency") {
    rc = peer == "host" ? host_latency(samples, scratch) : pty_latency(peer, samples, scratch);
  }
  end_scratch_processes(scratch);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  std::fflush(stdout);
  // The in-process host has no stop; its threads end with the process.
  std::_Exit(rc);
}
