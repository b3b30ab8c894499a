#pragma once
// The program statuses a window shows right now, asked of every host the application is connected
// to at once; a host that is slow to answer is left out rather than waited for.
#include <chrono>
#include <expected>
#include <string_view>

#include "src/host_client/command_error.h"
#include "src/host_client/host_state.h"

namespace zelto::hosts {

inline constexpr std::chrono::milliseconds kStatusAnswerLimit{2000};

// The open connections (paired machines, then this machine's; none is opened) each get `statuses`
// on a thread of its own, `limit` from the send; a late reply is dropped when it comes. The
// result, as `program-status` messages with `quiet` true: the paired machines' statuses, then
// those of this machine's terminals that `window_label` shows. A host that fails or is late only
// leaves its statuses out; a thread that cannot be started or ends abnormally is `internal`.
std::expected<Json, HostCommandError> program_statuses_for_window(
    HostState& state, std::string_view window_label,
    std::chrono::milliseconds limit = kStatusAnswerLimit);

}  // namespace zelto::hosts
