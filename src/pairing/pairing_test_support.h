#pragma once
// Streams driven by a test (or a fuzz target) and a way to run pairing tasks on an io_context the
// test drives itself.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/pairing/async.h"

namespace zelto::pairing::testing {

// The receiving half of a stream whose bytes the test hands over. A read completes at once when
// bytes are waiting (never more than asked for), else when the next bytes or the end arrive. Every
// byte handed to a reader is counted.
class ScriptedRecv : public p2p::RecvStream {
 public:
  void feed(std::string_view bytes) {
    deliver([&] { pending_.append(bytes); });
  }
  void end() {
    deliver([&] { ended_ = true; });
  }
  void fail(p2p::Error error) {
    deliver([&] { error_ = std::move(error); });
  }
  std::size_t consumed() const {
    std::lock_guard lock(mutex_);
    return consumed_;
  }
  void read_some(std::size_t max, p2p::Handler<std::vector<std::uint8_t>> done) override {
    {
      std::lock_guard lock(mutex_);
      reader_ = std::move(done);
      max_ = max;
    }
    deliver([] {});
  }
  void stop(std::uint64_t) override {}

 private:
  // Changes the state, then completes the waiting read when it can be.
  template <class F>
  void deliver(F change) {
    p2p::Handler<std::vector<std::uint8_t>> done;
    p2p::Result<std::vector<std::uint8_t>> result;
    {
      std::lock_guard lock(mutex_);
      change();
      if (!reader_) return;
      if (error_) {
        result = std::unexpected(*error_);
      } else if (!pending_.empty()) {
        std::size_t n = std::min(max_, pending_.size());
        result = std::vector<std::uint8_t>(pending_.begin(),
                                           pending_.begin() + static_cast<std::ptrdiff_t>(n));
        pending_.erase(0, n);
        consumed_ += n;
      } else if (ended_) {
        result = std::vector<std::uint8_t>{};
      } else {
        return;
      }
      done = std::move(reader_);
      reader_ = nullptr;
    }
    done(std::move(result));
  }

  mutable std::mutex mutex_;
  std::string pending_;
  bool ended_ = false;
  std::optional<p2p::Error> error_;
  std::size_t consumed_ = 0;
  p2p::Handler<std::vector<std::uint8_t>> reader_;
  std::size_t max_ = 0;
};

// The sending half of a stream that keeps what is written.
class RecordingSend : public p2p::SendStream {
 public:
  void write(std::vector<std::uint8_t> data, p2p::Handler<void> done) override {
    {
      std::lock_guard lock(mutex_);
      written_.append(data.begin(), data.end());
      ++writes_;
    }
    done({});
  }
  void finish(p2p::Handler<void> done) override {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done({});
  }
  void reset(std::uint64_t) override {}
  std::string written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }
  std::size_t writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  mutable std::mutex mutex_;
  std::string written_;
  std::size_t writes_ = 0;
  bool finished_ = false;
};

// A task started on an io_context; its result once it has finished.
template <class T>
struct Running {
  std::optional<T> result;
  std::exception_ptr error;
  bool finished = false;
};

template <class T>
std::shared_ptr<Running<T>> start(boost::asio::io_context& io, Task<T> task) {
  auto running = std::make_shared<Running<T>>();
  boost::asio::co_spawn(io, std::move(task), [running](std::exception_ptr e, T value) {
    running->finished = true;
    running->error = e;
    if (!e) running->result.emplace(std::move(value));
  });
  return running;
}

template <>
struct Running<void> {
  std::exception_ptr error;
  bool finished = false;
};

inline std::shared_ptr<Running<void>> start(boost::asio::io_context& io, Task<void> task) {
  auto running = std::make_shared<Running<void>>();
  boost::asio::co_spawn(io, std::move(task), [running](std::exception_ptr e) {
    running->finished = true;
    running->error = e;
  });
  return running;
}

// Runs the ready work of `io` on this thread, without waiting for more.
inline void settle(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

}  // namespace zelto::pairing::testing
