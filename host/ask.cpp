/*
 * Puts one question to the local host over a connection of its own and blocks until the answer, a
 * refusal or a failure. The work has two phases on the same socket: the opening, with a short
 * fixed timeout, checks the host and sends the question; the wait then reads frames until the
 * reply with the right id comes. The phase decides how a failure is reported, because a question
 * that was never taken differs from one left without an answer. Errors sent by the host itself are
 * kept apart from both.
 */
#include "host/ask.h"

#include <fmt/format.h>

#include "host/local_host.h"
#include "platform/machine_name.h"

namespace zelto::host {

namespace {

// Set as the socket's read and write timeout, so it limits single operations and not the opening
// as a whole.
constexpr auto kOpeningLimit = std::chrono::seconds(2);
// The connection carries a single request, so a fixed id is enough to recognise its reply.
constexpr std::uint64_t kAskId = 1;

std::unexpected<AskError> io_failure(AskError::Case what, IoError e) {
  AskError error;
  error.what = what;
  error.io = std::move(e);
  return std::unexpected(std::move(error));
}

// Failures before the question is sent end up here. The error kind alone separates a version
// refusal from the rest, so an IoError of kind unsupported from another step is reported the same
// way.
std::unexpected<AskError> not_taken(IoError e) {
  const auto what =
      e.kind == IoErrorKind::unsupported ? AskError::Case::unsupported : AskError::Case::not_taken;
  return io_failure(what, std::move(e));
}

std::unexpected<AskError> no_answer(IoError e) {
  return io_failure(AskError::Case::no_answer, std::move(e));
}

std::unexpected<AskError> host_refused(HostError e) {
  AskError error;
  error.what = AskError::Case::host_error;
  error.host = std::move(e);
  return std::unexpected(std::move(error));
}

IoError invalid_data(std::string text) {
  return IoError{IoErrorKind::invalid_data, std::move(text)};
}

// Greeting, the host's hello and the version rule, then our hello and the question.
std::expected<void, AskError> open_and_ask(platform::Socket& socket, const Addressee& to,
                                           const std::string& question) {
  std::array<char, kGreeting.size()> greeting{};
  std::size_t got = 0;
  // A read may return part of the greeting, so the loop goes on until the array is full. A read of
  // 0 means the peer closed early.
  while (got < greeting.size()) {
    auto n = socket.read_some(std::span<char>(greeting).subspan(got));
    if (!n) return not_taken(std::move(n.error()));
    if (*n == 0)
      return not_taken(IoError{IoErrorKind::unexpected_eof, "failed to fill whole buffer"});
    got += *n;
  }
  // Compared before any frame is read, so another program listening on that port is not parsed as
  // a host.
  if (greeting != kGreeting) return not_taken(invalid_data("no Zelto host answered"));

  auto payload = next_json_frame(socket);
  if (!payload) return not_taken(std::move(payload.error()));
  // Two layers: the expected holds a read error, the optional inside is empty when no frame came.
  if (!*payload) return not_taken(invalid_data("the host did not say hello"));
  auto message = parse_host_json_bytes(**payload);
  if (!message) return not_taken(std::move(message.error()));
  auto* hello = std::get_if<HostHello>(&*message);
  if (!hello) return not_taken(invalid_data("the host did not say hello"));
  // The check comes before our hello, so a host with an unsuitable version never gets the
  // question.
  if (check_host_version(*hello) != VersionRefusal::none) {
    return not_taken(IoError{IoErrorKind::unsupported,
                             "the Zelto host speaks no protocol version this Zelto does"});
  }

  if (auto ok = send_client_json(
          socket, ClientJson{ClientHello{kProtocolVersion, kProtocolVersion, std::nullopt, false}});
      !ok) {
    return not_taken(std::move(ok.error()));
  }
  if (auto ok = write_client_request(socket, Request{req::Ask{to, question}}, kAskId); !ok) {
    return not_taken(std::move(ok.error()));
  }
  return {};
}

// Reads until the reply arrives, the connection fails or the deadline passes. The time left is
// worked out again before each frame, so a host that keeps sending news cannot stretch the wait.
std::expected<Reply, AskError> wait_for_reply(
    platform::Socket& socket, std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    std::optional<std::chrono::milliseconds> limit;
    if (deadline) {
      const auto left = *deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        return no_answer(IoError{IoErrorKind::timed_out, "no answer came in time"});
      }
      // Rounded up, so a remaining 0.4 ms becomes 1 ms; a limit of zero never reaches the socket.
      limit = std::chrono::ceil<std::chrono::milliseconds>(left);
    }
    // Without a deadline this passes no limit, which lifts the one left over from the opening.
    // Otherwise a slow answer would be cut off after two seconds.
    if (auto ok = socket.set_read_timeout(limit); !ok) return no_answer(std::move(ok.error()));

    auto frame = read_host_frame(socket);
    if (!frame) return no_answer(std::move(frame.error()));
    if (!*frame) {
      return no_answer(
          IoError{IoErrorKind::unexpected_eof, "the Zelto host hung up before the answer came"});
    }
    Frame& f = **frame;
    if (f.kind == kJsonFrame) {
      auto read = classify_host_payload(f.payload);
      if (!read) return no_answer(std::move(read.error()));
      if (auto* json = std::get_if<HostJson>(&*read)) {
        if (auto* reply = std::get_if<ReplyMessage>(json); reply && reply->id == kAskId) {
          return std::move(reply->reply);
        }
      }
      // Events, another hello, replies to other ids and skipped messages are not ours.
    } else if (f.kind == kOutputFrame || f.kind == kReplayFrame) {
      // Terminal output is not wanted here, but it is still parsed: a malformed frame means the
      // stream can no longer be relied on, so the wait ends.
      if (auto chunk = parse_output_frame(f.payload, f.kind == kReplayFrame); !chunk) {
        return no_answer(std::move(chunk.error()));
      }
    }
  }
}

}  // namespace

// The unsupported message is a full sentence already and gets no prefix, as does the host's own
// text.
std::string AskError::text() const {
  switch (what) {
    case Case::not_taken:
      return fmt::format("no Zelto host took it: {}", io.message);
    case Case::unsupported:
      return io.message;
    case Case::no_answer:
      return fmt::format("no answer came: {}", io.message);
    case Case::host_error:
      return host.message;
  }
  return io.message;
}

// The deadline covers the wait for the reply, not the opening. One that has already passed still
// lets the question go out and then fails with no_answer.
std::expected<std::string, AskError> ask_host_blocking(
    const std::filesystem::path& endpoint_file, const Addressee& to, const std::string& question,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto socket = dial_local_host(endpoint_file);
  if (!socket) return not_taken(std::move(socket.error()));
  if (auto ok = socket->set_read_timeout(kOpeningLimit); !ok)
    return not_taken(std::move(ok.error()));
  if (auto ok = socket->set_write_timeout(kOpeningLimit); !ok) {
    return not_taken(std::move(ok.error()));
  }
  if (auto ok = open_and_ask(*socket, to, question); !ok) return std::unexpected(ok.error());

  auto reply = wait_for_reply(*socket, deadline);
  if (!reply) return std::unexpected(reply.error());
  // Three layers are opened in turn: the transport result, the host's refusal, and the kind of
  // response. A valid response of another kind is reported as a host error with an unknown code.
  if (!*reply) return host_refused(std::move(reply->error()));
  if (auto* answered = std::get_if<resp::Answered>(&**reply)) return std::move(answered->answer);
  return host_refused(HostError{HostErrorCode::unknown, "The host answered something else"});
}

std::optional<std::string> machine_host_name() {
  return platform::machine_host_name();
}

}  // namespace zelto::host
