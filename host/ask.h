#pragma once
// The one-shot question client: a short-lived process (the askpass mode, the credential helper, the
// command-line relay) puts one question to this machine's host and waits for the answer.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "host/wire.h"

namespace zelto::host {

// Why no answer came.
struct AskError {
  enum class Case {
    not_taken,    // connecting, opening or sending failed
    unsupported,  // the host's protocol range was refused
    no_answer,    // waiting for the reply failed
    host_error,   // the host answered with an error
  };
  Case what = Case::not_taken;
  IoError io;      // for every case but host_error
  HostError host;  // for host_error
  // The sentence shown to the user.
  std::string text() const;
};

// Dials the host of `endpoint_file`, opens as a client that is no application instance, sends one
// `ask` as request 1 and waits for its reply: until `deadline` when given, else without limit.
std::expected<std::string, AskError> ask_host_blocking(
    const std::filesystem::path& endpoint_file, const Addressee& to, const std::string& question,
    std::optional<std::chrono::steady_clock::time_point> deadline);

// The machine's host name, none when the system gives none or an empty one.
std::optional<std::string> machine_host_name();

}  // namespace zelto::host
