#include "src/host_client/output_relay.h"

namespace zelto::hosts {

namespace {
template <class I>
void put_le(std::vector<std::uint8_t>& out, I v) {
  for (std::size_t i = 0; i < sizeof(I); ++i)
    out.push_back(static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xff));
}
}  // namespace

std::vector<std::uint8_t> encode_channel_message(std::uint32_t number, MessageKind kind,
                                                 host::TerminalSize size, std::string_view bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() + 9);
  put_le(out, number);
  out.push_back(static_cast<std::uint8_t>(kind));
  if (kind != MessageKind::live) {
    put_le(out, size.cols);
    put_le(out, size.rows);
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

std::uint64_t OutputStreams::register_output_stream(std::optional<std::string> machine_id,
                                                    std::shared_ptr<OutputChannel> channel) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_stream_++;
  OutputStream stream;
  stream.machine_id = std::move(machine_id);
  stream.channel = std::move(channel);
  streams_.emplace(id, std::move(stream));
  return id;
}

void OutputStreams::forget_output_stream(std::uint64_t stream_id) {
  std::shared_ptr<OutputChannel> released;  // the channel's end mark goes out after the lock
  std::lock_guard lock(mutex_);
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return;
  released = std::move(it->second.channel);
  streams_.erase(it);
}

bool OutputStreams::forget_output_stream_of(std::uint64_t stream_id,
                                            const std::optional<std::string>& machine_id) {
  std::shared_ptr<OutputChannel> released;
  std::lock_guard lock(mutex_);
  auto it = streams_.find(stream_id);
  if (it == streams_.end() || it->second.machine_id != machine_id) return false;
  released = std::move(it->second.channel);
  streams_.erase(it);
  return true;
}

bool OutputStreams::contains(std::uint64_t stream_id) const {
  std::lock_guard lock(mutex_);
  return streams_.contains(stream_id);
}

void OutputStreams::relay_host_output(const std::optional<std::string>& sink_machine,
                                      const host::OutputChunk& chunk) {
  std::vector<std::vector<std::uint8_t>> messages;
  std::shared_ptr<OutputChannel> channel;
  {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(chunk.stream);
    if (it == streams_.end() || it->second.machine_id != sink_machine) return;
    OutputStream& stream = it->second;
    const std::string_view bytes = chunk.bytes;
    const std::size_t pieces =
        bytes.empty() ? 1 : (bytes.size() + kMaxPieceBytes - 1) / kMaxPieceBytes;
    messages.reserve(pieces);
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
      MessageKind kind = MessageKind::live;
      if (chunk.last) {
        kind = (*chunk.last && i + 1 == pieces) ? MessageKind::last_replay : MessageKind::replay;
      }
      number = stream.next_message++;
      messages.push_back(encode_channel_message(number, kind, chunk.size,
                                                bytes.substr(i * kMaxPieceBytes, kMaxPieceBytes)));
    }
    stream.ack_ring.emplace_back(number, chunk.seq);
    channel = stream.channel;
  }
  if (!channel) return;
  (void)channel->send_each(messages);  // a gone channel drops the rest of this frame
}

void OutputStreams::send_resize(const std::optional<std::string>& sink_machine,
                                std::uint64_t stream_id, host::TerminalSize size) {
  std::vector<std::uint8_t> message;
  std::shared_ptr<OutputChannel> channel;
  {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(stream_id);
    if (it == streams_.end() || it->second.machine_id != sink_machine) return;
    message = encode_channel_message(it->second.next_message++, MessageKind::resize, size, {});
    channel = it->second.channel;
  }
  if (channel) (void)channel->send_bytes(message);
}

std::optional<std::uint32_t> OutputStreams::acknowledge(std::uint64_t stream_id,
                                                        std::uint32_t channel_id,
                                                        std::uint32_t seq) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(stream_id);
  if (it == streams_.end() || !it->second.channel || it->second.channel->id() != channel_id)
    return std::nullopt;
  auto& ring = it->second.ack_ring;
  std::optional<std::uint32_t> host_seq;
  while (!ring.empty() && not_after(ring.front().first, seq)) {
    host_seq = ring.front().second;
    ring.pop_front();
  }
  return host_seq;
}

std::optional<OutputStream> OutputStreams::snapshot(std::uint64_t stream_id) const {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return std::nullopt;
  return it->second;
}

void OutputStreams::set_next_message_for_test(std::uint64_t stream_id, std::uint32_t number) {
  std::lock_guard lock(mutex_);
  if (auto it = streams_.find(stream_id); it != streams_.end()) it->second.next_message = number;
}

}  // namespace zelto::hosts
