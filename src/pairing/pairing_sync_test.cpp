// The waiting primitives of pairing tasks, on an io_context the test drives itself: who goes on,
// in what order, and what a cancelled waiter leaves behind.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "src/pairing/pairing_test_support.h"
#include "src/pairing/sync.h"

namespace zelto::pairing {
namespace {

using testing::settle;
using testing::start;

// Takes the lock, notes its name, and holds it until `release` is signalled.
template <class Lock>
Task<void> hold(Lock lock, std::string name, std::vector<std::string>& log, WakeSignal& release) {
  auto taking = lock();
  auto guard = co_await std::move(taking);
  log.push_back(name);
  auto wait = release.wait();
  co_await std::move(wait);
}

TEST(PairingSync, MutexGoesToWaitersInOrderAndTryLockNeverWaits) {
  asio::io_context io;
  AsyncMutex m;
  WakeSignal release;
  std::vector<std::string> log;
  auto first = m.try_lock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(m.try_lock());
  for (std::string name : {"a", "b"})
    start(io, hold([&m] { return m.lock(); }, name, log, release));
  settle(io);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(m.waiting(), 2u);
  first.release();  // passes straight to "a": a try_lock in between does not get it
  EXPECT_FALSE(m.try_lock());
  settle(io);
  EXPECT_EQ(log, (std::vector<std::string>{"a"}));
  release.notify_all();
  settle(io);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  release.notify_all();
  settle(io);
  EXPECT_FALSE(m.locked());
}

TEST(PairingSync, AWaitingWriterHoldsBackNewReadersAndLetsThemGoWhenItGivesUp) {
  asio::io_context io;
  AsyncRwLock rw;
  WakeSignal release;
  std::vector<std::string> log;
  auto reader = [&rw] { return rw.read(); };
  start(io, hold(reader, "r1", log, release));
  settle(io);
  // A writer waits for r1; r2 comes after it and waits too.
  asio::cancellation_signal cancel_writer;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        auto taking = rw.write();
        auto guard = co_await std::move(taking);
        log.push_back("w");
      },
      asio::bind_cancellation_slot(cancel_writer.slot(), [](std::exception_ptr) {}));
  settle(io);
  start(io, hold(reader, "r2", log, release));
  settle(io);
  EXPECT_EQ(log, (std::vector<std::string>{"r1"}));
  // The writer gives up: r2 shares the lock with r1.
  cancel_writer.emit(asio::cancellation_type::all);
  settle(io);
  EXPECT_EQ(log, (std::vector<std::string>{"r1", "r2"}));

  // With readers gone a writer goes first, before the readers that came after it.
  release.notify_all();
  settle(io);
  start(io, hold(reader, "r3", log, release));
  settle(io);
  start(io, hold([&rw] { return rw.write(); }, "w2", log, release));
  start(io, hold(reader, "r4", log, release));
  settle(io);
  EXPECT_EQ(log.back(), "r3");
  release.notify_all();
  settle(io);
  EXPECT_EQ(log.back(), "w2");
  release.notify_all();
  settle(io);
  EXPECT_EQ(log.back(), "r4");
  release.notify_all();
  settle(io);
}

TEST(PairingSync, OneShotGivesTheValueOrNoneWhenTheSenderGoes) {
  asio::io_context io;
  {
    auto [sender, receiver] = one_shot<bool>();
    auto got = start(io, receiver.receive());
    settle(io);
    EXPECT_FALSE(got->finished);
    EXPECT_TRUE(sender.send(true));
    settle(io);
    EXPECT_EQ(got->result, std::optional<bool>(true));
  }
  {
    auto [sender, receiver] = one_shot<bool>();
    auto got = start(io, receiver.receive());
    settle(io);
    { auto gone = std::move(sender); }
    settle(io);
    ASSERT_TRUE(got->finished);
    EXPECT_EQ(*got->result, std::nullopt);
  }
  {
    auto [sender, receiver] = one_shot<bool>();
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(true));
  }
}

TEST(PairingSync, ASignalRaisedAfterTheNotedGenerationIsNotMissed) {
  asio::io_context io;
  WakeSignal signal;
  const auto noted = signal.generation();
  // Not yet raised: the wait waits.
  auto waiting = start(io, signal.wait_past(noted));
  settle(io);
  EXPECT_FALSE(waiting->finished);
  signal.notify_all();
  settle(io);
  EXPECT_TRUE(waiting->finished);
  // Raised before the wait began (between noting and waiting): it completes at once, where a
  // plain wait would wait for the next call.
  auto late = start(io, signal.wait_past(noted));
  auto plain = start(io, signal.wait());
  settle(io);
  EXPECT_TRUE(late->finished);
  EXPECT_FALSE(plain->finished);
  signal.notify_all();
  settle(io);
  EXPECT_TRUE(plain->finished);
}

}  // namespace
}  // namespace zelto::pairing
