#pragma once
// The answerers of the questions this machine's host relays, wired to the application's windows
// and managed state. Each answer that waits runs on the run time's blocking pool.
#include <functional>
#include <memory>

#include "host/wire_events.h"
#include "platform/window/app.h"
#include "src/host_client/connection.h"
#include "src/host_client/questions.h"

namespace zelto::commands {

hosts::QuestionAnswerers app_question_answerers(window::App app);

// For EventRelayHooks::answer_local_question.
std::function<void(const host::ev::Asked&, const std::shared_ptr<hosts::HostConnection>&)>
make_local_question_answerer(window::App app);

}  // namespace zelto::commands
