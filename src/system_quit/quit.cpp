/*
 * Asks the windows whether the application may end and has them save first. Each question gets an
 * id and a ReplyChannel registered in QuitState; replies passed to deliver_quit_reply are matched
 * by id and label and wake the thread blocked in wait_quit_reply. negotiate_quit seeks consent
 * window by window, then lets all of them save at once. The `quitting` flag admits one negotiation
 * at a time, and the QuitGuard clears it unless the caller keeps it.
 */
#include "src/system_quit/quit.h"

#include <vector>

#include "platform/log.h"
#include "platform/random.h"
#include "src/windows/window.h"

namespace zelto::system_quit {

void ReplyChannel::send(std::uint8_t value) {
  {
    std::lock_guard lock(mutex_);
    // A value sent after close() is dropped, while those already queued stay readable.
    if (closed_) return;
    values_.push_back(value);
  }
  ready_.notify_all();
}

void ReplyChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::optional<std::uint8_t> ReplyChannel::receive(
    std::optional<std::chrono::steady_clock::time_point> deadline, bool& closed) {
  std::unique_lock lock(mutex_);
  auto ready = [&] { return !values_.empty() || closed_; };
  // The predicate is tested before sleeping, so a queued value is returned even when the deadline
  // has passed. persist_all_windows relies on this: while it waits up to 10 s for the first
  // window, the second's 5 s receipt deadline can pass with its receipt already queued.
  if (deadline) {
    ready_.wait_until(lock, *deadline, ready);
  } else {
    ready_.wait(lock, ready);
  }
  // Values sent before the channel closed still count.
  if (!values_.empty()) {
    closed = false;
    auto value = values_.front();
    values_.pop_front();
    return value;
  }
  closed = closed_;
  return std::nullopt;
}

bool QuitState::begin() {
  std::lock_guard lock(mutex_);
  if (quitting_) return false;
  quitting_ = true;
  return true;
}

void QuitState::end() {
  std::lock_guard lock(mutex_);
  quitting_ = false;
}

bool QuitState::quitting() const {
  std::lock_guard lock(mutex_);
  return quitting_;
}

void QuitState::add_request(const std::string& id, const std::string& label,
                            std::shared_ptr<ReplyChannel> channel) {
  std::lock_guard lock(mutex_);
  pending_[id] = Pending{label, std::move(channel)};
}

// The channel is taken out under the lock and closed after its release, so a receiver woken by
// close() does not meet a held mutex. An unknown id does nothing, so drop_window and the cleanup
// in wait_quit_reply may both go for the same request.
void QuitState::remove_request(const std::string& id) {
  std::shared_ptr<ReplyChannel> channel;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    channel = std::move(it->second.channel);
    pending_.erase(it);
  }
  channel->close();
}

void QuitState::deliver(std::string_view label, std::string_view id, std::uint8_t value) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  // Both must match: a window naming another window's request id changes nothing, nor does a reply
  // that comes after the request was removed.
  if (it == pending_.end() || it->second.label != label) return;
  it->second.channel->send(value);
}

void QuitState::drop_window(std::string_view label) {
  std::vector<std::shared_ptr<ReplyChannel>> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.label == label) {
        dropped.push_back(std::move(it->second.channel));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& channel : dropped) channel->close();
}

std::size_t QuitState::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::optional<PendingQuitRequest> ask_window_to_quit(QuitState& state, const window::App& app,
                                                     const std::string& label,
                                                     std::string_view phase) {
  if (!app.window(label)) return std::nullopt;
  PendingQuitRequest request{.request_id = random::uuid_v4(),
                             .channel = std::make_shared<ReplyChannel>(),
                             .sent = {},
                             .answer_deadline = std::nullopt};
  // Registered before the emit, since the page may answer before emit_to_page returns and
  // deliver() drops unknown ids.
  state.add_request(request.request_id, label, request.channel);
  request.sent = std::chrono::steady_clock::now();
  // Only a connected page can answer: a request kept for a page that is not there would hold the
  // quit for the whole receipt deadline.
  auto sent = app.emit_to_page(label, kPrepareQuitEvent,
                               window::Json{{"requestId", request.request_id}, {"phase", phase}});
  if (!sent) {
    if (sent.error() != window::Error::window_not_found) {
      log::target("window")->warn("quit: cannot reach window {}: {}", label,
                                  window::message(sent.error()));
    }
    state.remove_request(request.request_id);
    return std::nullopt;
  }
  return request;
}

// The first value must come within 5 s of sending. If it is a receipt, the wait goes on until the
// answer deadline, or without limit when there is none, as in the confirm phase. A receipt
// followed by 1 gives true, by 0 false; a value outside the three constants counts as a refusal.
bool wait_quit_reply(QuitState& state, PendingQuitRequest request) {
  struct Done {
    QuitState& state;
    const std::string& id;
    ~Done() { state.remove_request(id); }
  } done{state, request.request_id};

  bool closed = false;
  auto value = request.channel->receive(request.sent + kReceiptDeadline, closed);
  if (!value) return true;  // silence until the receipt deadline, or the window went away
  std::optional<std::chrono::steady_clock::time_point> answer_by;
  // Counted from the sending time, so repeated receipts do not extend it.
  if (request.answer_deadline) answer_by = request.sent + *request.answer_deadline;
  while (*value == kReplyReceipt) {
    value = request.channel->receive(answer_by, closed);
    if (!value) return true;
  }
  return *value == kReplyGoAhead;
}

std::optional<QuitGuard> negotiate_quit(QuitState& state, const window::App& app) {
  if (!state.begin()) return std::nullopt;
  QuitGuard guard(state);
  std::vector<std::string> labels;
  // Labels are copied first because the windows may change during a long wait; one gone by its
  // turn yields no request and is skipped.
  for (const auto& [label, w] : app.windows()) labels.push_back(label);
  for (const auto& label : labels) {
    auto request = ask_window_to_quit(state, app, label, kPhaseConfirm);
    if (!request) continue;
    if (!wait_quit_reply(state, std::move(*request))) return std::nullopt;  // clears `quitting`
  }
  persist_all_windows(state, app, kPhasePersist);
  return guard;
}

void persist_all_windows(QuitState& state, const window::App& app, std::string_view phase) {
  std::vector<PendingQuitRequest> requests;
  for (const auto& [label, w] : app.windows()) {
    if (auto request = ask_window_to_quit(state, app, label, phase)) {
      request->answer_deadline = kPersistAnswerDeadline;
      requests.push_back(std::move(*request));
    }
  }
  // All requests are out before the first wait, so the waits overlap: three windows that send a
  // receipt and then nothing cost about 10 s, not 30.
  for (auto& request : requests) (void)wait_quit_reply(state, std::move(request));
}

void deliver_quit_reply(QuitState& state, std::string_view label, std::string_view request_id,
                        std::uint8_t value) {
  state.deliver(label, request_id, value);
}

bool prepare_quit_and_exit(const window::App& app, QuitState& state,
                           const std::function<void()>& accepted) {
  auto guard = negotiate_quit(state, app);
  if (!guard) return false;
  guard->keep();  // `quitting` stays set until the process ends
  if (accepted) accepted();
  app.exit(0);
  return true;
}

std::shared_ptr<QuitState> manage_quit_state(window::App& app) {
  auto state = std::make_shared<QuitState>();
  if (!app.manage(state)) return {};
  // The handlers below are handed to the app, so they hold the state weakly; once it is gone, the
  // gate reports false.
  std::weak_ptr<QuitState> weak = state;
  app.manage(std::make_shared<commands::WindowCreationGate>(commands::WindowCreationGate{[weak] {
    auto s = weak.lock();
    return s && s->quitting();
  }}));
  // A page that went away (crash, reload) cannot answer: its requests end as consent, as a
  // destroyed window's do.
  app.on_page_connection([weak](const std::string& label, bool connected) {
    if (connected) return;
    if (auto s = weak.lock()) s->drop_window(label);
  });
  return state;
}

}  // namespace zelto::system_quit
