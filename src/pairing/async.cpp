#include "src/pairing/async.h"

namespace zelto::pairing {

namespace {
using ConnectionResult = p2p::Result<std::shared_ptr<p2p::Connection>>;

std::function<bool()> cancel_of(const std::shared_ptr<p2p::AcceptCancel>& cancel) {
  return [cancel] { return cancel->cancel(); };
}
}  // namespace

Task<ConnectionResult> async_connect(p2p::Endpoint& endpoint, p2p::EndpointAddress remote,
                                     std::string alpn) {
  auto cancel = std::make_shared<p2p::AcceptCancel>();
  return detail::await_callback<ConnectionResult>(
      [&endpoint, remote = std::move(remote), alpn = std::move(alpn), cancel](auto done) mutable {
        endpoint.connect(std::move(remote), std::move(alpn), std::move(done), cancel);
      },
      cancel_of(cancel));
}

Task<ConnectionResult> async_accept(p2p::Endpoint& endpoint) {
  auto cancel = std::make_shared<p2p::AcceptCancel>();
  return detail::await_callback<ConnectionResult>(
      [&endpoint, cancel](auto done) { endpoint.accept(std::move(done), cancel); },
      cancel_of(cancel));
}

Task<p2p::Result<p2p::BiStream>> async_open_bi(p2p::Connection& connection) {
  return detail::await_callback<p2p::Result<p2p::BiStream>>(
      [&connection](auto done) { connection.open_bi(std::move(done)); });
}

Task<p2p::Result<p2p::BiStream>> async_accept_bi(p2p::Connection& connection) {
  auto cancel = std::make_shared<p2p::AcceptCancel>();
  return detail::await_callback<p2p::Result<p2p::BiStream>>(
      [&connection, cancel](auto done) { connection.accept_bi(std::move(done), cancel); },
      cancel_of(cancel));
}

Task<p2p::Result<std::vector<std::uint8_t>>> async_read_some(p2p::RecvStream& recv,
                                                             std::size_t max) {
  return detail::await_callback<p2p::Result<std::vector<std::uint8_t>>>(
      [&recv, max](auto done) { recv.read_some(max, std::move(done)); });
}

Task<p2p::Result<void>> async_write(p2p::SendStream& send, std::vector<std::uint8_t> data) {
  return detail::await_callback<p2p::Result<void>>(
      [&send, data = std::move(data)](auto done) mutable {
        send.write(std::move(data), std::move(done));
      });
}

Task<p2p::Result<void>> async_finish(p2p::SendStream& send) {
  return detail::await_callback<p2p::Result<void>>(
      [&send](auto done) { send.finish(std::move(done)); });
}

Task<p2p::CloseInfo> async_closed(p2p::Connection& connection) {
  return detail::await_callback<p2p::CloseInfo>([&connection](auto done) {
    connection.on_closed([done](const p2p::CloseInfo& info) { done(info); });
  });
}

}  // namespace zelto::pairing
