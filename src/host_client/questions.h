#pragma once
// The questions this machine's host relays to the application: each is read, routed by its
// addressee and kind to one of the answerers, and gets exactly one answer on the connection it
// came on. The hosts code knows no commands: the answerers come in as callbacks that setup fills.
//
// Reading, the token check and the answers given at once run on the connection's reader thread;
// everything that waits for a window runs as a detached task handed to `spawn`.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/wire_events.h"
#include "src/host_client/connection.h"
#include "src/relayed/relayed.h"

namespace zelto::hosts {

struct QuestionAnswerers {
  // Runs a task detached (on the run time's blocking pool).
  std::function<void(std::function<void()>)> spawn;
  // Agent questions: to a terminal (its id) or to this machine (none).
  std::function<relayed::Answer(const std::optional<std::string>& terminal_id,
                                const relayed::Question& question)>
      agent;
  // The askpass helper's prompt to a prompt session; checks the token itself.
  std::function<relayed::Answer(const std::string& session, const std::string& token,
                                const std::string& prompt)>
      prompt;
  // Whether the token is the prompt session's.
  std::function<bool(std::string_view session, std::string_view token)> token_matches;
  // Credentials asked by git: for a prompt session (its id; the token already checked) or for the
  // owner of a terminal.
  std::function<relayed::Answer(const std::string& session, const relayed::CredentialRequest&)>
      session_credential;
  std::function<relayed::Answer(const relayed::CredentialRequest&)> owner_credential;
};

using AnsweringOperation = std::function<relayed::Answer()>;

// Queues the host request `answer` as a post; dropped silently when the connection is gone.
void send_answer_to_host(const std::shared_ptr<HostConnection>& connection, std::uint64_t relay,
                         const std::string& answer);
void answer_host_now(const std::shared_ptr<HostConnection>& connection, std::uint64_t relay,
                     const relayed::Answer& answer);
// The task's body: the operation's answer, or `unknown` when it failed, sent on the connection.
void answer_question_task(const std::shared_ptr<HostConnection>& connection, std::uint64_t relay,
                          const AnsweringOperation& operation);
void start_question_task(const QuestionAnswerers& answerers,
                         std::shared_ptr<HostConnection> connection, std::uint64_t relay,
                         AnsweringOperation operation);

// One question of this machine's host, routed as the table of addressees and kinds says.
void answer_local_question(const QuestionAnswerers& answerers, const host::ev::Asked& asked,
                           const std::shared_ptr<HostConnection>& connection);

}  // namespace zelto::hosts
