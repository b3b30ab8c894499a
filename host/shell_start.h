#pragma once
// Starting a shell: the spawner's settings, command line and environment put to work in a new
// pseudo terminal, and the session registered.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <variant>

#include "host/wire.h"

namespace zelto::host {

struct HostShared;
struct SpawnRequester;

// What a spawn came to: the shell runs (with its process id), or a shell already runs under the id.
struct SpawnStarted {
  std::optional<std::uint32_t> process_id;
};
struct SpawnAlreadyRunning {};
using SpawnResult = std::expected<std::variant<SpawnStarted, SpawnAlreadyRunning>, HostError>;

// Starts the shell the options ask for in a new pseudo terminal, in a job of its own, and registers
// its session. Blocks until the shell has started or failed; no lock is held while it starts.
SpawnResult spawn_shell(HostShared& host, const SpawnOptions& options,
                        const std::filesystem::path& integration_folder,
                        const SpawnRequester& requester,
                        const std::filesystem::path& endpoint_file);

}  // namespace zelto::host
