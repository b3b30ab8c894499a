/*
 * Converts between the kernel's socket addresses and the text form used elsewhere. Both directions
 * agree on v4-mapped addresses, so an IPv4 peer has the same text whether it is met on an IPv4 or
 * a dual-stack socket.
 */
#include "platform/p2p/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace zelto::p2p::detail {

SocketAddress to_socket_address(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return {text, ntohs(in->sin_port)};
  }
  // Any family other than AF_INET is read as IPv6, so the caller must pass one of these two.
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
    in_addr a4{};
    std::memcpy(&a4, in6->sin6_addr.s6_addr + 12, 4);
    inet_ntop(AF_INET, &a4, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
  }
  return {text, ntohs(in6->sin6_port)};
}

bool to_sockaddr(const SocketAddress& addr, bool v6_socket, sockaddr_storage& out, socklen_t& len) {
  // The mapped form needs its first ten address bytes zero, and only bytes 10 to 15 are written
  // below.
  std::memset(&out, 0, sizeof out);
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, addr.ip.c_str(), &a4) == 1) {
    if (!v6_socket) {
      auto* in = reinterpret_cast<sockaddr_in*>(&out);
      in->sin_family = AF_INET;
      in->sin_addr = a4;
      in->sin_port = htons(addr.port);
      len = sizeof(sockaddr_in);
      return true;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr.s6_addr[10] = 0xff;
    in6->sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(in6->sin6_addr.s6_addr + 12, &a4, 4);
    in6->sin6_port = htons(addr.port);
    len = sizeof(sockaddr_in6);
    return true;
  }
  if (inet_pton(AF_INET6, addr.ip.c_str(), &a6) == 1 && v6_socket) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = a6;
    in6->sin6_port = htons(addr.port);
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

}  // namespace zelto::p2p::detail
