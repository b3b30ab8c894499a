#pragma once
// Runs one program beside a terminal, in its environment, on the host the terminal lives on, and
// answers its captured output and exit code. Each run opens a prompt session so that the
// program's questions reach the window that started it; this machine's host hands them to us
// while the run lasts.
#include <expected>
#include <string>

#include "host/wire_records.h"
#include "host/wire_responses.h"
#include "src/dispatcher/dispatcher.h"
#include "src/host_client/host_state.h"
#include "src/run_questions/run_questions.h"

namespace zelto::sign_ins {
class Typed;
}

namespace zelto::commands {

using hosts::HostCommandError;
using hosts::HostState;

// Owns the prompt session at this machine's host, runs along the window's route of the terminal,
// and disowns the session again once it was owned, whatever the outcome.
std::expected<host::RunResult, HostCommandError> run_command_blocking(
    HostState& state, const std::string& label, const std::string& terminal_id, host::RunSpec spec);

// The whole run: the prompt session registered with a fresh token, the run, then the session
// removed, its pending questions closed and the credentials typed for it dropped.
std::expected<host::RunResult, HostCommandError> execute_command(
    HostState& state, RunQuestions& questions, const std::string& label,
    const std::string& terminal_id, host::RunSpec spec, std::vector<std::string> answers,
    sign_ins::Typed* typed = nullptr);

void register_command_runner_commands(app::CommandRegistry& registry);

}  // namespace zelto::commands
