#pragma once
// Another local user of this machine, for the tests in which such a user goes after the
// application: a throwaway user made with useradd when the test starts and removed with userdel
// when it ends; its commands run through setpriv with its ids and no groups. Making a user needs
// root: without it the test ends with 77, which CTest counts as skipped.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/random.h"

namespace zelto::testing {

class AnotherUser {
 public:
  // The user, or the end of the test with 77 where none can be made.
  static AnotherUser make_or_skip() {
    if (::geteuid() != 0) skip("making another user needs root");
    AnotherUser user("zg" + random::uuid_v4_simple().substr(0, 12));
    // useradd fails while another one holds the lock on /etc/passwd: try again for a while.
    for (int i = 0; i < 50; ++i) {
      const int rc = run("useradd --system --no-create-home --user-group --shell /bin/sh " +
                         user.name_ + " >/dev/null 2>&1");
      if (rc == 0) break;
      if (i == 49 || !std::filesystem::exists("/usr/sbin/useradd")) skip("useradd failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const passwd* pw = ::getpwnam(user.name_.c_str());
    if (!pw) skip("the new user cannot be found");
    user.uid_ = pw->pw_uid;
    user.gid_ = pw->pw_gid;
    user.made_ = true;
    return user;
  }

  AnotherUser(AnotherUser&& o) noexcept
      : name_(std::move(o.name_)),
        uid_(o.uid_),
        gid_(o.gid_),
        made_(std::exchange(o.made_, false)) {}
  AnotherUser(const AnotherUser&) = delete;
  AnotherUser& operator=(const AnotherUser&) = delete;
  ~AnotherUser() {
    if (!made_) return;
    for (int i = 0; i < 50; ++i) {
      if (run("userdel " + name_ + " >/dev/null 2>&1") == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  const std::string& name() const { return name_; }
  unsigned uid() const { return uid_; }
  unsigned gid() const { return gid_; }

  // `command` as this user: the program and its arguments, prefixed so that they run with its ids.
  std::vector<std::string> as(std::vector<std::string> command) const {
    std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                    "--regid=" + std::to_string(gid_), "--clear-groups", "--"};
    out.insert(out.end(), command.begin(), command.end());
    return out;
  }

 private:
  explicit AnotherUser(std::string name) : name_(std::move(name)) {}

  static int run(const std::string& command) { return std::system(command.c_str()); }

  [[noreturn]] static void skip(const char* why) {
    std::fprintf(stderr, "skipped: %s\n", why);
    std::fflush(stderr);
    std::_Exit(77);
  }

  std::string name_;
  unsigned uid_ = 0;
  unsigned gid_ = 0;
  bool made_ = false;
};

}  // namespace zelto::testing
