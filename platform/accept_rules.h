#pragma once
// What every loopback listener of the application does with what it accepts. It admits only its
// own user: the files that hold the tokens are the owner's alone, so a process of another user can
// never be a client, and its connections are closed before anything is read from them. And when
// the process runs out of descriptors it pauses before accepting again instead of spinning.
#include <chrono>
#include <cstdint>
#include <optional>

namespace zelto::platform {

// The user id that owns the peer socket of a connected loopback TCP socket (IPv4), as the kernel's
// socket diagnostics give it (what `ss -e` shows; no privilege needed). None when the peer cannot
// be found: it has already gone, the connection is not a loopback one, or the lookup failed.
std::optional<std::uint32_t> loopback_peer_owner(int connected_fd);

// Whether the peer of a connected loopback socket runs as the user this process runs as. A peer
// that cannot be looked up counts as another user's.
bool peer_is_own_user(int connected_fd);

// Accept failures that last until something else closes a descriptor or frees memory: the
// connection stays queued, so accepting again at once would fail again at once.
bool out_of_descriptors(int error_number);
inline constexpr std::chrono::milliseconds kOutOfDescriptorsPause{100};

}  // namespace zelto::platform
