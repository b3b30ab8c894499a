#include "src/host_client/questions.h"

#include <exception>

#include "platform/log.h"

namespace zelto::hosts {

void send_answer_to_host(const std::shared_ptr<HostConnection>& connection, std::uint64_t relay,
                         const std::string& answer) {
  if (!connection) return;
  (void)connection->post_request(host::req::Answer{relay, answer});
}

void answer_host_now(const std::shared_ptr<HostConnection>& connection, std::uint64_t relay,
                     const relayed::Answer& answer) {
  send_answer_to_host(connection, relay, relayed::serialize_answer(answer));
}

void answer_question_task(const std::shared_ptr<HostConnection>& connection, std::uint64_t relay,
                          const AnsweringOperation& operation) {
  relayed::Answer answer = json::Unknown{};
  try {
    if (operation) answer = operation();
  } catch (const std::exception&) {
    // Exactly one answer all the same; what failed is not logged, it may quote the question.
    answer = json::Unknown{};
  }
  answer_host_now(connection, relay, answer);
}

void start_question_task(const QuestionAnswerers& answerers,
                         std::shared_ptr<HostConnection> connection, std::uint64_t relay,
                         AnsweringOperation operation) {
  auto task = [connection = std::move(connection), relay, operation = std::move(operation)] {
    answer_question_task(connection, relay, operation);
  };
  if (answerers.spawn) {
    answerers.spawn(std::move(task));
  } else {
    task();
  }
}

namespace {

relayed::Answer unknown() {
  return json::Unknown{};
}

}  // namespace

void answer_local_question(const QuestionAnswerers& answerers, const host::ev::Asked& asked,
                           const std::shared_ptr<HostConnection>& connection) {
  auto parsed = relayed::parse_question(asked.question);
  if (!parsed) {
    answer_host_now(connection, asked.relay, unknown());
    return;
  }
  const std::uint64_t relay = asked.relay;
  auto task = [&](AnsweringOperation operation) {
    start_question_task(answerers, connection, relay, std::move(operation));
  };

  if (auto* terminal = std::get_if<host::to::Terminal>(&asked.to)) {
    task([agent = answerers.agent, id = terminal->terminal_id, question = *parsed] {
      return agent ? agent(id, question) : unknown();
    });
    return;
  }
  if (std::holds_alternative<host::to::ThisMachine>(asked.to)) {
    task([agent = answerers.agent, question = *parsed] {
      return agent ? agent(std::nullopt, question) : unknown();
    });
    return;
  }
  if (std::holds_alternative<host::to::TerminalOwner>(asked.to)) {
    if (auto* credential = std::get_if<relayed::question::Credential>(&*parsed)) {
      // No token to check here: whoever can send this already holds the host endpoint's token.
      task([answer = answerers.owner_credential, request = credential->request] {
        return answer ? answer(request) : unknown();
      });
      return;
    }
    answer_host_now(connection, relay, unknown());
    return;
  }
  if (auto* session = std::get_if<host::to::PromptSession>(&asked.to)) {
    if (auto* prompt = std::get_if<relayed::question::Prompt>(&*parsed)) {
      task([answer = answerers.prompt, id = session->session, token = prompt->token,
            text = prompt->prompt] { return answer ? answer(id, token, text) : unknown(); });
      return;
    }
    if (auto* credential = std::get_if<relayed::question::Credential>(&*parsed)) {
      if (!answerers.token_matches ||
          !answerers.token_matches(session->session, credential->token)) {
        log::target("sign_ins")->warn("a credential request with a wrong token; unanswered");
        answer_host_now(connection, relay, relayed::answer::Credential{relayed::reply::Nothing{}});
        return;
      }
      task([answer = answerers.session_credential, id = session->session,
            request = credential->request] { return answer ? answer(id, request) : unknown(); });
      return;
    }
    answer_host_now(connection, relay, unknown());
    return;
  }
  answer_host_now(connection, relay, unknown());  // an addressee this program does not know
}

}  // namespace zelto::hosts
