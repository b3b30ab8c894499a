#pragma once
// Quit negotiation. Before the application ends on the user's request, every window may object
// (a terminal still runs a program) and then save its state. The native side cannot know what a
// window would lose, so it asks: "zelto-prepare-quit" goes to one window at a time, and the
// window answers through two immediate commands, first with a receipt, then with its answer. The
// same requests without the confirm phase serve the end of the session ("save").
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window/app.h"

namespace zelto::system_quit {

inline constexpr std::string_view kPrepareQuitEvent = "zelto-prepare-quit";
inline constexpr std::string_view kPhaseConfirm = "confirm";
inline constexpr std::string_view kPhasePersist = "persist";
inline constexpr std::string_view kPhaseSave = "save";

// Values on a request's reply channel.
inline constexpr std::uint8_t kReplyRefuse = 0;
inline constexpr std::uint8_t kReplyGoAhead = 1;
inline constexpr std::uint8_t kReplyReceipt = 2;

inline constexpr std::chrono::seconds kReceiptDeadline{5};
inline constexpr std::chrono::seconds kPersistAnswerDeadline{10};

// The reply channel of one request: unbounded, closed when its sending end is dropped (the
// window was destroyed or its page went away).
class ReplyChannel {
 public:
  void send(std::uint8_t value);
  void close();
  // The next value; none when the channel closed or the deadline (if any) passed. `closed` tells
  // which of the two.
  std::optional<std::uint8_t> receive(std::optional<std::chrono::steady_clock::time_point> deadline,
                                      bool& closed);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::uint8_t> values_;
  bool closed_ = false;
};

// Managed state, registered first at start-up. One lock, never held across a wait or an emit.
class QuitState {
 public:
  // Sets `quitting` unless it is set already; false then.
  bool begin();
  void end();
  bool quitting() const;

  void add_request(const std::string& id, const std::string& label,
                   std::shared_ptr<ReplyChannel> channel);
  // Removes the request and closes its channel.
  void remove_request(const std::string& id);
  // A reply from `label` for `id`; dropped unless that window was asked with that id.
  void deliver(std::string_view label, std::string_view id, std::uint8_t value);
  // A destroyed window (or one whose page went away) consents: its requests' channels close.
  void drop_window(std::string_view label);
  std::size_t pending_count() const;

 private:
  struct Pending {
    std::string label;
    std::shared_ptr<ReplyChannel> channel;
  };
  mutable std::mutex mutex_;
  bool quitting_ = false;
  std::map<std::string, Pending, std::less<>> pending_;
};

// What an accepted negotiation hands its caller: while held with `keep` false, discarding it
// clears `quitting`; kept (or never discarded), `quitting` stays set.
class QuitGuard {
 public:
  explicit QuitGuard(QuitState& state) : state_(&state) {}
  QuitGuard(QuitGuard&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)), keep_(other.keep_) {}
  QuitGuard& operator=(QuitGuard&&) = delete;
  ~QuitGuard() {
    if (state_ && !keep_) state_->end();
  }
  void keep() { keep_ = true; }

 private:
  QuitState* state_;
  bool keep_ = false;
};

struct PendingQuitRequest {
  std::string request_id;
  std::shared_ptr<ReplyChannel> channel;
  std::chrono::steady_clock::time_point sent;
  std::optional<std::chrono::steady_clock::duration> answer_deadline;
};

// Emits "zelto-prepare-quit" {requestId, phase} to that window's page. None when the window is
// gone (no log) or its page cannot be reached (a warning "quit: cannot reach window {}: {}").
std::optional<PendingQuitRequest> ask_window_to_quit(QuitState& state, const window::App& app,
                                                     const std::string& label,
                                                     std::string_view phase);

// True (go ahead) or false (refuse). Silence until the receipt deadline, or a closed channel, is
// consent. Removes the request afterwards, so later replies are dropped.
bool wait_quit_reply(QuitState& state, PendingQuitRequest request);

std::optional<QuitGuard> negotiate_quit(QuitState& state, const window::App& app);

// Sends `phase` to every window, all before any wait, then waits for each up to 10 s after it
// was sent; the answers are not looked at.
void persist_all_windows(QuitState& state, const window::App& app, std::string_view phase);

// `value` from the calling window `label` for `request_id`.
void deliver_quit_reply(QuitState& state, std::string_view label, std::string_view request_id,
                        std::uint8_t value);

// Negotiates; when accepted, runs `accepted` (a command answers its page there: the bridge sends
// what is queued when it stops, not what comes after), asks the application to exit with code 0
// and keeps the guard.
bool prepare_quit_and_exit(const window::App& app, QuitState& state,
                           const std::function<void()>& accepted = {});

// Registers QuitState and the window creation gate that reads its flag, and drops a window's
// requests when it is destroyed or its page goes away. Called at start-up before other state.
std::shared_ptr<QuitState> manage_quit_state(window::App& app);

}  // namespace zelto::system_quit
