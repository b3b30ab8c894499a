#pragma once
// The asynchronous run time: a fixed pool of threads for tasks, and a blocking pool that grows on
// demand, so that work waiting without a deadline can never starve other blocking work.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace zelto::window {

// Threads are made as work arrives when none is idle; a thread idle for `idle_timeout` ends.
class BlockingPool {
 public:
  explicit BlockingPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ~BlockingPool();  // waits for queued work to finish
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::function<void()> work);
  std::size_t thread_count() const;

 private:
  void worker();
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::chrono::milliseconds idle_timeout_;
};

class Runtime {
 public:
  explicit Runtime(int threads = 0);  // 0: one per core, at least 2
  ~Runtime();                         // stops the task pool and joins its threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io();

  // Runs on the task pool.
  void post(std::function<void()> task);
  template <class F>
  auto spawn(F f) -> std::future<std::invoke_result_t<F>> {
    return submit(std::move(f), [this](std::function<void()> w) { post(std::move(w)); });
  }

  // Runs on the blocking pool.
  void post_blocking(std::function<void()> work) { blocking_.post(std::move(work)); }
  template <class F>
  auto spawn_blocking(F f) -> std::future<std::invoke_result_t<F>> {
    return submit(std::move(f), [this](std::function<void()> w) { post_blocking(std::move(w)); });
  }

  BlockingPool& blocking() { return blocking_; }
  void stop();

 private:
  template <class F, class Post>
  static auto submit(F f, Post post) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto future = task->get_future();
    post([task] { (*task)(); });
    return future;
  }

  struct Io;
  std::unique_ptr<Io> io_;
  std::vector<std::thread> threads_;
  BlockingPool blocking_;
};

}  // namespace zelto::window
