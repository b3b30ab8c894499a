#include "platform/window/runtime.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/log.h"

namespace zelto::window {

BlockingPool::BlockingPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_done_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  // Only an idle thread that is not already claimed by queued work may take this one; otherwise a
  // new thread starts, so queued work never waits behind work that blocks.
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { worker(); }).detach();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = wake_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long
      continue;
    }
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      work();
    } catch (const std::exception& e) {
      zelto::log::target("runtime")->error("blocking work failed: {}", e.what());
    }
    lock.lock();
  }
  --threads_;
  if (threads_ == 0) all_done_.notify_all();
}

struct Runtime::Io {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
      context.get_executor()};
};

Runtime::Runtime(int threads) : io_(std::make_unique<Io>()) {
  int n =
      threads > 0 ? threads : std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
  for (int i = 0; i < n; ++i) {
    threads_.emplace_back([this] {
      for (;;) {
        try {
          io_->context.run();
          return;
        } catch (const std::exception& e) {
          zelto::log::target("runtime")->error("task failed: {}", e.what());
        }
      }
    });
  }
}

Runtime::~Runtime() {
  stop();
}

boost::asio::io_context& Runtime::io() {
  return io_->context;
}

void Runtime::post(std::function<void()> task) {
  boost::asio::post(io_->context, std::move(task));
}

void Runtime::stop() {
  io_->guard.reset();
  io_->context.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace zelto::window
