#pragma once
// One instance per user. A start while an instance runs hands its command line to that instance
// over a Unix domain socket in $XDG_RUNTIME_DIR and ends; the running instance reads it with the
// same grammar, forwards an action to the user's window, says that configuration options of a
// second start do nothing, and brings a window to the front.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unix_socket.h"
#include "platform/window/app.h"
#include "src/cli/cli.h"

namespace zelto::single_instance {

inline constexpr std::string_view kCliNoticeText =
    "Zelto is already running: --config and --set only apply to a fresh start and were ignored.";

// `name`, then each argument, joined by ":", for `action run`; none for every other command line.
std::optional<std::string> cli_action_request(const cli::Cli& cli);

// "cli-action" with the action text to the user's window (every window when none had the focus).
void emit_cli_action(const window::App& app, const std::string& action);

// What the running instance does with a second start's arguments (program name first). Arguments
// that do not parse are dropped without a word. UI thread.
void handle_second_instance(window::App& app, const std::vector<std::string>& args);
void second_instance_callback(window::App& app, const std::vector<std::string>& args,
                              const std::string& working_folder);

// The folder of the instance socket: `quarv.zelto` in $XDG_RUNTIME_DIR; without one,
// ~/.local/state/zelto/instance, or a folder of this user's own in the temporary folder.
std::filesystem::path instance_folder();

// This process's claim to be the instance: the lock that makes it so and the socket second
// starts reach it on. The socket closes (and its file goes) before the lock is let go, so a later
// instance never finds our socket file after it took the lock.
struct InstanceClaim {
  platform::FileLock lock;
  platform::UnixListener listener;
};

struct ClaimOutcome {
  // Set when this process is the instance; empty when the arguments went to the running one.
  std::unique_ptr<InstanceClaim> claim;
};

struct ClaimError {
  enum class Kind {
    unavailable,   // no folder, lock or socket: this process runs without second starts
    not_answered,  // an instance holds the lock but did not take the command line
  };
  Kind kind = Kind::unavailable;
  std::string message;  // a sentence for the user
};

// Becomes the instance, or hands `args` and the working folder to the one that runs.
std::expected<ClaimOutcome, ClaimError> claim_or_hand_over(const std::filesystem::path& folder,
                                                           const std::vector<std::string>& args,
                                                           const std::string& working_folder);

// The same with this process's own command line and working folder, in the usual folder.
std::expected<ClaimOutcome, ClaimError> claim_or_hand_over();

// Listens for second starts from now on and hands each, one after another, to
// `second_instance_callback` on the UI thread. Registered as managed state: the listener ends
// with the application.
void serve_second_starts(window::App& app, std::unique_ptr<InstanceClaim> claim);

// The listener alone, for tests: `on_start` runs on the listener's thread for each second start.
class SecondStartListener {
 public:
  using OnStart = std::function<void(std::vector<std::string> args, std::string working_folder)>;
  SecondStartListener(std::unique_ptr<InstanceClaim> claim, OnStart on_start);
  ~SecondStartListener();
  SecondStartListener(const SecondStartListener&) = delete;
  SecondStartListener& operator=(const SecondStartListener&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelto::single_instance
