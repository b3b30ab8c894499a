#pragma once
// Socket addresses of the transport's UDP sockets in both directions, shared by the endpoint and
// the relay server.
#include <sys/socket.h>

#include "platform/p2p/p2p.h"

namespace zelto::p2p::detail {

// The address as text and port; a v4-mapped IPv6 address reads as its IPv4 form.
SocketAddress to_socket_address(const sockaddr* sa);

// The socket address to send to, in the socket's own family (v4 addresses become v4-mapped on a
// dual-stack socket). False when the family cannot be reached from this socket.
bool to_sockaddr(const SocketAddress& addr, bool v6_socket, sockaddr_storage& out, socklen_t& len);

}  // namespace zelto::p2p::detail
