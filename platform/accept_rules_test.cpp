// What a loopback listener admits: its own user's connections only, another user's closed unread,
// and no spinning while the process is out of descriptors.
#include "platform/accept_rules.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/socket.h"
#include "tests/another_user.h"

namespace zelto::platform {
namespace {

using namespace std::chrono_literals;

std::chrono::nanoseconds process_cpu_time() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto t = [](timeval v) {
    return std::chrono::seconds(v.tv_sec) + std::chrono::microseconds(v.tv_usec);
  };
  return t(u.ru_utime) + t(u.ru_stime);
}

TEST(AcceptRules, TheOwnerOfALoopbackConnectionIsThisUser) {
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listening, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const int served = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(served, 0);
  EXPECT_EQ(loopback_peer_owner(served), ::geteuid());
  EXPECT_EQ(loopback_peer_owner(client), ::geteuid());
  EXPECT_TRUE(peer_is_own_user(served));
  // Once the client is gone, there is no peer to ask about.
  ::close(client);
  std::this_thread::sleep_for(50ms);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_FALSE(loopback_peer_owner(fds[0]));  // not a loopback TCP connection
  for (int fd : {served, listening, fds[0], fds[1]}) ::close(fd);
}

TEST(AcceptRules, AnotherUsersConnectionIsClosedBeforeAnyReadAndTheOwnerStillGetsIn) {
  auto user = testing::AnotherUser::make_or_skip();
  auto listener = Listener::bind_loopback();
  ASSERT_TRUE(listener);
  const auto port = std::to_string(listener->port());
  // The other user connects, sends a request and waits for the close; it prints what came back.
  Command attack;
  // (The close may come before the request is written: that write fails, and the script goes on.)
  auto argv = user.as({"/bin/bash", "-c",
                       "trap '' PIPE; exec 3<>/dev/tcp/127.0.0.1/" + port +
                           " || exit 3; printf 'GET / HTTP/1.0\\r\\n\\r\\n' >&3 2>/dev/null; "
                           "cat <&3 2>/dev/null; echo closed"});
  attack.program = argv.front();
  attack.args.assign(argv.begin() + 1, argv.end());
  attack.env = {{"PATH", "/usr/bin:/bin"}};
  auto attacker = spawn_piped(attack, StdinMode::null_device);
  ASSERT_TRUE(attacker) << attacker.error().text();

  auto answer = std::async(std::launch::async, [&] {
    std::string out;
    char buf[256];
    for (;;) {
      auto n = attacker->stdout_pipe.read_some(buf);
      if (!n || *n == 0) return out;
      out.append(buf, *n);
    }
  });
  auto accepted = std::async(std::launch::async, [&] { return listener->accept(); });
  // Nothing was answered, and the close came at once; the accept goes on waiting.
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(answer.get(), "closed\n");
  EXPECT_EQ(accepted.wait_for(100ms), std::future_status::timeout);
  auto own = connect_loopback(listener->port(), 1s);
  ASSERT_TRUE(own);
  ASSERT_TRUE(own->write_all("mine"));
  ASSERT_EQ(accepted.wait_for(5s), std::future_status::ready);
  auto served = accepted.get();
  ASSERT_TRUE(served);
  char got[4];
  ASSERT_TRUE(served->read_some(got));
  EXPECT_EQ(std::string_view(got, 4), "mine");
  (void)attacker->child.wait();
}

TEST(AcceptRules, OutOfDescriptorsTheListenerWaitsInsteadOfSpinning) {
  auto listener = Listener::bind_loopback();
  ASSERT_TRUE(listener);
  auto client = connect_loopback(listener->port(), 1s);
  ASSERT_TRUE(client);
  // The accepting thread is started first: starting a thread may itself need a descriptor.
  std::promise<void> filled;
  auto accepted = std::async(std::launch::async, [&, go = filled.get_future()]() mutable {
    go.wait();
    return listener->accept();
  });
  // Every descriptor below the limit taken: the queued connection cannot be accepted.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  ASSERT_EQ(errno, EMFILE);

  filled.set_value();
  const auto cpu_before = process_cpu_time();
  std::this_thread::sleep_for(1s);
  const auto spent = process_cpu_time() - cpu_before;
  EXPECT_EQ(accepted.wait_for(0ms), std::future_status::timeout);
  // A spinning accept would burn the whole second; pausing between tries costs next to nothing.
  EXPECT_LT(spent, 200ms) << "CPU spent while out of descriptors";

  for (int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_EQ(accepted.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(accepted.get());
}

}  // namespace
}  // namespace zelto::platform
