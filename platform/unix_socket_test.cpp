// Unix domain sockets and the instance lock on the real facilities: a socket left behind by a
// process that died is replaced, other files are not, the peer's user is known, and the lock is
// one holder's at a time until it ends.
#include "platform/unix_socket.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/random.h"

namespace fs = std::filesystem;
namespace zp = zelto::platform;
using namespace std::chrono_literals;

namespace {

class UnixSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelto-unix-" + zelto::random::uuid_v4_simple());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(UnixSocket, ConnectsAndKnowsThePeersUser) {
  auto listener = zp::UnixListener::bind(dir_ / "s");
  ASSERT_TRUE(listener) << listener.error().message;
  EXPECT_EQ(fs::status(dir_ / "s").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::thread client([&] {
    auto s = zp::connect_unix(dir_ / "s", 1s);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->write_all("hi"));
  });
  auto peer = listener->accept();
  ASSERT_TRUE(peer) << peer.error().message;
  EXPECT_EQ(peer->uid, ::geteuid());
  char buf[2];
  std::size_t got = 0;
  while (got < 2) {
    auto n = peer->socket.read_some(std::span(buf + got, 2 - got));
    ASSERT_TRUE(n && *n > 0);
    got += *n;
  }
  EXPECT_EQ(std::string_view(buf, 2), "hi");
  client.join();

  // An interrupted listener stops waiting; closing removes the file.
  std::thread waiter([&] { EXPECT_FALSE(listener->accept()); });
  std::this_thread::sleep_for(20ms);
  listener->interrupt();
  waiter.join();
  listener->close();
  EXPECT_FALSE(fs::exists(dir_ / "s"));
  auto refused = zp::connect_unix(dir_ / "s", 1s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, zp::IoErrorKind::connection_refused);
}

TEST_F(UnixSocket, ASocketLeftByADeadProcessIsReplacedButNoOtherFile) {
  pid_t pid = ::fork();
  if (pid == 0) {
    auto l = zp::UnixListener::bind(dir_ / "s");
    ::_exit(l ? 0 : 1);  // ends without closing: the file stays
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(fs::is_socket(fs::symlink_status(dir_ / "s")));
  EXPECT_EQ(zp::connect_unix(dir_ / "s", 1s).error().kind, zp::IoErrorKind::connection_refused);
  auto again = zp::UnixListener::bind(dir_ / "s");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(zp::connect_unix(dir_ / "s", 1s));

  std::ofstream(dir_ / "data") << "keep me";
  EXPECT_FALSE(zp::UnixListener::bind(dir_ / "data"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "data"));
}

TEST_F(UnixSocket, TheLockIsOneHoldersUntilItEnds) {
  auto first = zp::FileLock::try_acquire(dir_ / "lock");
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(fs::status(dir_ / "lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Another process is refused while it is held.
  pid_t pid = ::fork();
  if (pid == 0) {
    auto other = zp::FileLock::try_acquire(dir_ / "lock");
    ::_exit(other && !*other ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto second = zp::FileLock::try_acquire(dir_ / "lock");
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  first->reset();
  auto third = zp::FileLock::try_acquire(dir_ / "lock");
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
}

TEST(OwnCommandLine, IsThisProcesssArguments) {
  auto args = zp::own_command_line();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("unix_socket_test"), std::string::npos) << args[0];
}

}  // namespace
