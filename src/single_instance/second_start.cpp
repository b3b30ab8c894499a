/*
 * Lets a start either become the running instance or pass its command line to the one that already
 * runs. claim_or_hand_over decides this by a file lock; a start that does not get it connects to
 * the socket beside the lock, writes one line of JSON and waits for the acknowledgement. On the
 * other side SecondStartListener takes over the claim and accepts connections on a thread of its
 * own. serve_second_starts moves each start it hears to the main thread, where
 * handle_second_instance acts on it.
 */
#include "src/single_instance/second_start.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <span>
#include <thread>

#include "platform/log.h"
#include "platform/private_folder.h"
#include "platform/unix_socket.h"
#include "src/windows/window.h"
#include "src/windows/window_registry.h"

namespace zelto::single_instance {

namespace {

auto logger() {
  static auto l = log::target("single_instance");
  return l;
}

constexpr std::string_view kLockName = "instance.lock";
constexpr std::string_view kSocketName = "instance.sock";
constexpr std::string_view kAck = "ok\n";
// A command line is a few kilobytes; anything near this is not a second start.
constexpr std::size_t kMaxMessageBytes = 1 << 20;
// How long a start waits for an instance that holds the lock but is not listening yet.
constexpr auto kStartingInstanceWait = std::chrono::seconds(5);
constexpr auto kAnswerWait = std::chrono::seconds(5);

// Returns the line with its newline included, which is why the acknowledgement can be compared
// with kAck as a whole. Bytes after the newline are dropped, so a connection carries one message
// in each direction.
std::expected<std::string, platform::IoError> read_line(platform::Socket& socket) {
  std::string got;
  char buf[4096];
  for (;;) {
    auto n = socket.read_some(buf);
    if (!n) return std::unexpected(n.error());
    // An end of stream before the newline is an error even when some text arrived, so a message
    // cut short is not mistaken for a complete one.
    if (*n == 0) {
      return std::unexpected(
          platform::IoError{platform::IoErrorKind::unexpected_eof, "the other side hung up"});
    }
    got.append(buf, *n);
    if (auto end = got.find('\n'); end != std::string::npos) return got.substr(0, end + 1);
    // Checked after the search for the newline, so a line that ends in the very chunk that crosses
    // the limit still counts. The buffer outgrows the limit by at most one chunk of 4096 bytes.
    if (got.size() > kMaxMessageBytes) {
      return std::unexpected(
          platform::IoError{platform::IoErrorKind::invalid_data, "the message is too long"});
    }
  }
}

std::expected<void, std::string> hand_over(platform::Socket socket,
                                           const std::vector<std::string>& args,
                                           const std::string& working_folder) {
  // JSON escapes line breaks inside strings and the dump below is not indented, so the newline
  // appended to it is the only one and can mark the end of the message.
  nlohmann::json message = {{"args", args}, {"cwd", working_folder}};
  // Arguments are the system's bytes; whatever is not UTF-8 is replaced rather than refused.
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  (void)socket.set_write_timeout(
      std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerWait));
  (void)socket.set_read_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerWait));
  if (auto sent = socket.write_all(line); !sent) {
    return std::unexpected(
        fmt::format("The running Zelto did not take the command line: {}", sent.error().message));
  }
  auto answer = read_line(socket);
  if (!answer || *answer != kAck) {
    return std::unexpected(
        fmt::format("The running Zelto did not take the command line: {}",
                    answer ? "it answered something else" : answer.error().message));
  }
  return {};
}

}  // namespace

std::optional<std::string> cli_action_request(const cli::Cli& cli) {
  if (!cli.command) return std::nullopt;
  const auto* action = std::get_if<cli::ActionCmd>(&*cli.command);
  if (!action) return std::nullopt;
  const auto* run = std::get_if<cli::ActionRun>(&action->command);
  if (!run) return std::nullopt;
  std::string text = run->name;
  for (const auto& arg : run->args) {
    // An empty argument still gets its colon, which keeps the positions of the others: "split"
    // with "" and "--x" becomes "split::--x".
    text += ':';
    text += arg;
  }
  return text;
}

void emit_cli_action(const window::App& app, const std::string& action) {
  commands::emit_to_user_window(app, "cli-action", nlohmann::json(action));
}

void handle_second_instance(window::App& app, const std::vector<std::string>& args) {
  std::span<const std::string> rest(args);
  // The program name is not part of the grammar. The check is needed because subspan(1) on an
  // empty span is undefined.
  if (!rest.empty()) rest = rest.subspan(1);
  auto cli = cli::parse_cli(rest);
  // Leaving here also leaves the windows as they are; "--help" and unknown options end this way.
  if (!cli) return;
  if (auto action = cli_action_request(*cli)) emit_cli_action(app, *action);
  if (cli->config || !cli->config_set_overrides.empty()) {
    commands::emit_to_user_window(app, "cli-notice", nlohmann::json(kCliNoticeText));
  }
  // Only the window depends on this option: an action or a notice has already been sent by now,
  // also for a background start.
  if (!cli->background) commands::show_main_window(app);
}

void second_instance_callback(window::App& app, const std::vector<std::string>& args,
                              const std::string&) {
  handle_second_instance(app, args);
}

std::filesystem::path instance_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative value is passed over: it would depend on the working folder, and two starts from
  // different folders would then look for each other in different places.
  if (runtime && *runtime == '/') return std::filesystem::path(runtime) / "quarv.zelto";
  // Outside a desktop session there is no runtime folder: the user's state folder stands in, and
  // without a home a folder of this user's own in the temporary folder. Either is made
  // owner-only, and refused when somebody else made it first.
  const char* home = std::getenv("HOME");
  if (home && *home == '/') {
    return std::filesystem::path(home) / ".local" / "state" / "zelto" / "instance";
  }
  return std::filesystem::temp_directory_path() /
         fmt::format("quarv.zelto-{}", platform::current_uid());
}

std::expected<ClaimOutcome, ClaimError> claim_or_hand_over(const std::filesystem::path& folder,
                                                           const std::vector<std::string>& args,
                                                           const std::string& working_folder) {
  // The lock and the socket both live in this folder, so it has to exist before either is tried.
  if (auto made = platform::create_private_folder(folder); !made) {
    return std::unexpected(
        ClaimError{ClaimError::Kind::unavailable,
                   fmt::format("The folder {} for the running instance could not be made: {}",
                               folder.string(), made.error().message())});
  }
  const auto lock_path = folder / kLockName;
  const auto socket_path = folder / kSocketName;
  const auto until = std::chrono::steady_clock::now() + kStartingInstanceWait;
  for (;;) {
    // The lock is tried again in each round, so when its holder ends during the wait, this process
    // can become the instance instead of reporting a failure.
    auto lock = platform::FileLock::try_acquire(lock_path);
    // There are two levels of result: an error means the lock could not be tried at all, an empty
    // value means that somebody else holds it.
    if (!lock)
      return std::unexpected(ClaimError{ClaimError::Kind::unavailable, lock.error().message});
    if (*lock) {
      // Binding happens only with the lock held, which keeps two starts from contending for the
      // same socket path.
      auto listener = platform::UnixListener::bind(socket_path);
      if (!listener) {
        return std::unexpected(ClaimError{ClaimError::Kind::unavailable, listener.error().message});
      }
      auto claim = std::make_unique<InstanceClaim>();
      claim->lock = std::move(**lock);
      claim->listener = std::move(*listener);
      return ClaimOutcome{std::move(claim)};
    }
    // Another process holds the lock: it runs, or it is starting and will listen soon.
    auto socket = platform::connect_unix(socket_path, std::chrono::seconds(1));
    if (socket) {
      // Once connected, a failure is final and not tried again: the instance may have accepted the
      // command line although its answer got lost, and a second attempt could carry it out twice.
      if (auto handed = hand_over(std::move(*socket), args, working_folder); !handed) {
        return std::unexpected(ClaimError{ClaimError::Kind::not_answered, handed.error()});
      }
      return ClaimOutcome{};
    }
    // The deadline is looked at after a failed attempt, so at least one connection is tried, and
    // the last attempt may end somewhat later than the five seconds.
    if (std::chrono::steady_clock::now() >= until) {
      return std::unexpected(
          ClaimError{ClaimError::Kind::not_answered,
                     fmt::format("Another Zelto holds the instance lock but does not answer: {}",
                                 socket.error().message)});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

std::expected<ClaimOutcome, ClaimError> claim_or_hand_over() {
  std::error_code ec;
  // The working folder may have been deleted; with the error code this does not throw, and an
  // empty text is handed over in its place.
  auto cwd = std::filesystem::current_path(ec);
  return claim_or_hand_over(instance_folder(), platform::own_command_line(),
                            ec ? std::string() : cwd.string());
}

// What the owner and the listener's thread share. closing is atomic because the destructor sets it
// while serve reads it; claim and on_start are set before the thread starts.
struct SecondStartListener::Impl {
  std::unique_ptr<InstanceClaim> claim;
  OnStart on_start;
  std::atomic<bool> closing{false};
  std::thread thread;

  void serve() {
    const auto me = platform::current_uid();
    while (!closing) {
      auto peer = claim->listener.accept();
      if (!peer) {
        // accept also fails when the destructor interrupts it, which is no cause for a warning.
        // Any failure ends the loop for good, with no attempt to listen again.
        if (!closing) logger()->warn("second starts are no longer heard: {}", peer.error().message);
        return;
      }
      // The folder is the user's alone; a peer of another user got in some other way.
      if (peer->uid != me) {
        logger()->warn("refused a second start of another user (uid {})", peer->uid);
        continue;
      }
      (void)peer->socket.set_read_timeout(std::chrono::seconds(2));
      (void)peer->socket.set_write_timeout(std::chrono::seconds(2));
      auto line = read_line(peer->socket);
      if (!line) continue;
      // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
      // object and so fails the next check.
      auto message = nlohmann::json::parse(*line, nullptr, false);
      if (!message.is_object() || !message.contains("args") || !message["args"].is_array()) {
        continue;
      }
      std::vector<std::string> args;
      bool ok = true;
      for (const auto& a : message["args"]) {
        // One argument of another type discards the whole start; skipping just that one would
        // shift the arguments behind it.
        if (!a.is_string())
          ok = false;
        else
          args.push_back(a.get<std::string>());
      }
      if (!ok) continue;
      // value() throws when the member has another type than the default, and an exception leaving
      // this thread would end the process. So the type is checked first; a missing "cwd" passes
      // the check and gives an empty text.
      std::string cwd = message.value("cwd", nlohmann::json("")).is_string()
                            ? message.value("cwd", std::string())
                            : std::string();
      // The second process may end now; what it asked for is ours to do.
      (void)peer->socket.write_all(kAck);
      peer->socket.close();
      on_start(std::move(args), std::move(cwd));
    }
  }
};

SecondStartListener::SecondStartListener(std::unique_ptr<InstanceClaim> claim, OnStart on_start)
    : impl_(std::make_unique<Impl>()) {
  impl_->claim = std::move(claim);
  impl_->on_start = std::move(on_start);
  // Started last, when the fields it reads are in place. The plain pointer stays valid because the
  // destructor joins the thread before impl_ is freed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

SecondStartListener::~SecondStartListener() {
  // The order matters: the flag is set before the interrupt so that the woken thread sees it and
  // leaves quietly, and the listener is closed only after the join, when the thread no longer uses
  // it.
  impl_->closing = true;
  impl_->claim->listener.interrupt();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->claim->listener.close();
}

void serve_second_starts(window::App& app, std::unique_ptr<InstanceClaim> claim) {
  // One second start at a time: the listener waits for each to be handled before the next.
  auto listener = std::make_shared<SecondStartListener>(
      std::move(claim), [app](std::vector<std::string> args, std::string cwd) mutable {
        // Capturing by reference works because the call waits for the main thread to finish, so
        // args and cwd outlive their use there.
        app.run_on_main_sync([&] { second_instance_callback(app, args, cwd); });
      });
  app.manage(std::move(listener));
}

}  // namespace zelto::single_instance
