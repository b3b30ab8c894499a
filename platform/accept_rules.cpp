#include "platform/accept_rules.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zelto::platform {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::uint32_t> loopback_peer_owner(int connected_fd) {
  sockaddr_in local{}, remote{};
  socklen_t len = sizeof local;
  if (::getsockname(connected_fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      local.sin_family != AF_INET) {
    return std::nullopt;
  }
  len = sizeof remote;
  if (::getpeername(connected_fd, reinterpret_cast<sockaddr*>(&remote), &len) != 0 ||
      remote.sin_family != AF_INET) {
    return std::nullopt;
  }
  // Only a peer on this machine has a socket the kernel can tell us about.
  if ((ntohl(remote.sin_addr.s_addr) >> 24) != 127) return std::nullopt;

  Fd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (nl.get() < 0) return std::nullopt;

  // The peer's socket has our remote end as its local one: ask for exactly that socket (no dump).
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.header.nlmsg_seq = 1;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = remote.sin_port;
  ask.request.id.idiag_dport = local.sin_port;
  ask.request.id.idiag_src[0] = remote.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    if (::sendto(nl.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) >= 0) {
      break;
    }
    if (errno != EINTR) return std::nullopt;
  }

  alignas(nlmsghdr) std::array<char, 8192> answer{};
  ssize_t n;
  do {
    n = ::recv(nl.get(), answer.data(), answer.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  // The messages are walked by hand: the kernel header's walking macros compare signed with
  // unsigned lengths, which clang refuses.
  const auto length = static_cast<std::size_t>(n);
  for (std::size_t at = 0; at + sizeof(nlmsghdr) <= length;) {
    const auto* h = reinterpret_cast<const nlmsghdr*>(answer.data() + at);
    if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > length - at) break;
    at += NLMSG_ALIGN(h->nlmsg_len);
    if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return std::nullopt;
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      continue;
    }
    inet_diag_msg msg{};
    std::memcpy(&msg, NLMSG_DATA(h), sizeof msg);
    // The answer must be the socket asked about, not another one the lookup fell back to.
    if (msg.id.idiag_sport != remote.sin_port || msg.id.idiag_dport != local.sin_port ||
        msg.id.idiag_src[0] != remote.sin_addr.s_addr ||
        msg.id.idiag_dst[0] != local.sin_addr.s_addr) {
      return std::nullopt;
    }
    return msg.idiag_uid;
  }
  return std::nullopt;
}

bool peer_is_own_user(int connected_fd) {
  const auto owner = loopback_peer_owner(connected_fd);
  return owner && *owner == static_cast<std::uint32_t>(::geteuid());
}

bool out_of_descriptors(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS ||
         error_number == ENOMEM;
}

}  // namespace zelto::platform
