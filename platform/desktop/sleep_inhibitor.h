#pragma once
// logind's inhibitor locks over the system bus: while the descriptor logind hands out stays open,
// the lock holds (a "block" lock keeps the machine from sleeping, a "delay" lock holds a shutdown
// back for a while). Errors are texts: the D-Bus error as the bus gives it.
#include <expected>
#include <string>
#include <string_view>

namespace zelto::desktop {

class InhibitorLock {
 public:
  InhibitorLock() = default;
  explicit InhibitorLock(int fd) : fd_(fd) {}
  InhibitorLock(InhibitorLock&& other) noexcept;
  InhibitorLock& operator=(InhibitorLock&& other) noexcept;
  InhibitorLock(const InhibitorLock&) = delete;
  InhibitorLock& operator=(const InhibitorLock&) = delete;
  ~InhibitorLock() { release(); }

  bool held() const { return fd_ >= 0; }
  void release();  // closes the descriptor; logind drops the lock

 private:
  int fd_ = -1;
};

// `Inhibit(what, who, why, mode)` on org.freedesktop.login1, on a connection of its own to the
// system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
std::expected<InhibitorLock, std::string> logind_inhibit(std::string_view what,
                                                         std::string_view who, std::string_view why,
                                                         std::string_view mode);

// The sleep lock the keep-awake thread holds while paired machines should reach this one.
std::expected<InhibitorLock, std::string> inhibit_sleep();

}  // namespace zelto::desktop
