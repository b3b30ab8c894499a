#include "src/commands/question_answerers.h"

#include "src/commands/agent_questions.h"
#include "src/commands/runnable_actions.h"
#include "src/host_client/host_state.h"
#include "src/run_questions/run_questions.h"
#include "src/sign_ins/helper.h"
#include "src/windows/window_asks.h"

namespace zelto::commands {

hosts::QuestionAnswerers app_question_answerers(window::App app) {
  hosts::QuestionAnswerers answerers;
  answerers.spawn = [app](std::function<void()> task) {
    app.runtime().post_blocking(std::move(task));
  };
  answerers.agent = [app](const std::optional<std::string>& terminal_id,
                          const relayed::Question& question) -> relayed::Answer {
    auto* pending = app.try_state<AgentQuestions>();
    auto* actions = app.try_state<RunnableActionsState>();
    if (!pending || !actions) return json::Unknown{};
    AppQuestionWindows windows(app);
    AgentAnswerContext context{windows, *pending, *actions,
                               [app](std::string_view id) -> std::optional<std::string> {
                                 if (auto* hosts = app.try_state<hosts::HostState>())
                                   return hosts->tables().terminal_window_label(id);
                                 return std::nullopt;
                               }};
    return answer_agent_question(context, terminal_id, question);
  };
  answerers.prompt = [app](const std::string& session, const std::string& token,
                           const std::string& prompt) -> relayed::Answer {
    auto* questions = app.try_state<RunQuestions>();
    if (!questions) return relayed::answer::Prompt{std::nullopt};
    AppQuestionWindows windows(app);
    return answer_prompt_question(windows, *questions, session, token, prompt);
  };
  answerers.token_matches = [app](std::string_view session, std::string_view token) {
    auto* questions = app.try_state<RunQuestions>();
    return questions && questions->run_token_matches(session, token);
  };
  // Without the sign-ins (a setup that did not make them) git hears that there is nothing.
  auto credential = [app](const relayed::CredentialRequest& request,
                          const std::optional<std::string>& session) -> relayed::Answer {
    auto* sign_ins = app.try_state<sign_ins::SignIns>();
    auto* typed = app.try_state<sign_ins::Typed>();
    if (!sign_ins || !typed) return relayed::answer::Credential{relayed::reply::Nothing{}};
    AppQuestionWindows windows(app);
    sign_ins::CredentialAnswerer answerer{*sign_ins, *typed, &windows,
                                          app.try_state<RunQuestions>()};
    return relayed::answer::Credential{
        sign_ins::answer_credential_question(answerer, request, session)};
  };
  answerers.session_credential = [credential](const std::string& session,
                                              const relayed::CredentialRequest& request) {
    return credential(request, session);
  };
  answerers.owner_credential = [credential](const relayed::CredentialRequest& request) {
    return credential(request, std::nullopt);
  };
  return answerers;
}

std::function<void(const host::ev::Asked&, const std::shared_ptr<hosts::HostConnection>&)>
make_local_question_answerer(window::App app) {
  return [answerers = app_question_answerers(std::move(app))](
             const host::ev::Asked& asked, const std::shared_ptr<hosts::HostConnection>& c) {
    hosts::answer_local_question(answerers, asked, c);
  };
}

}  // namespace zelto::commands
