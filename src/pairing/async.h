#pragma once
// How pairing code runs: tasks are C++20 coroutines (boost::asio::awaitable) on the runtime's
// io_context, each on a strand of its own. The transport's callback operations become awaitables
// here. Each one resumes the task on its own executor and supports cancellation through the task's
// cancellation slot, which is how a time limit (a race with a timer, Asio's awaitable operators)
// and the abort of a task work: a cancelled operation ends at once with operation_aborted (thrown,
// as Asio's own operations do). Where the transport can stop the work (dials, accepts) it is told
// to; otherwise the late result is dropped when it comes (a read cut short loses its bytes).
//
// The objects passed by reference must outlive the co_await, as usual for awaitables; a cancelled
// operation no longer touches them.
//
// g++ 12 can destroy twice the temporaries of a full-expression that holds a co_await (seen when
// the co_await ends in an exception, which is how cancellation ends, and with class-type
// arguments). So every awaitable is made in a statement of its own and then awaited by name:
//   auto read = async_read_some(recv, n);
//   auto got = co_await std::move(read);
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/p2p/p2p.h"

namespace zelto::pairing {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

using IoError = platform::IoError;
using IoErrorKind = platform::IoErrorKind;
template <class T>
using IoResult = std::expected<T, IoError>;

namespace detail {

// Starts a callback operation and waits for its one result. `start` receives the function to call
// with the result (from any thread, at most once). `try_cancel`, when given, asks the operation to
// give up: true when it did (its result will never come), false when the result is already on its
// way and is waited for after all. Without it a cancelled operation is simply abandoned.
template <class T, class Start>
Task<T> await_callback(Start start, std::function<bool()> try_cancel = {}) {
  auto initiate = [start = std::move(start),
                   try_cancel = std::move(try_cancel)](auto handler) mutable {
    using Handler = decltype(handler);
    auto ex = asio::get_associated_executor(handler);
    using Work = asio::executor_work_guard<decltype(ex)>;
    struct State {
      std::mutex mutex;
      std::optional<Handler> handler;
      std::optional<Work> work;  // keeps the executor's context running while the result is due
    };
    auto state = std::make_shared<State>();
    state->work.emplace(ex);
    auto slot = asio::get_associated_cancellation_slot(handler);
    state->handler.emplace(std::move(handler));
    // Hands the result to the task on its executor, once; later results are dropped.
    auto complete = [state, ex](boost::system::error_code ec, std::optional<T> value) {
      asio::post(ex, [state, ec, value = std::move(value)]() mutable {
        std::optional<Handler> h;
        std::optional<Work> work;
        {
          std::lock_guard lock(state->mutex);
          if (!state->handler) return;
          h.emplace(std::move(*state->handler));
          state->handler.reset();
          work.emplace(std::move(*state->work));
          state->work.reset();
        }
        asio::get_associated_cancellation_slot(*h).clear();
        if (ec) {
          std::move (*h)(ec, T{});
        } else {
          std::move (*h)(ec, std::move(*value));
        }
      });
    };
    if (slot.is_connected()) {
      slot.assign([complete, try_cancel](asio::cancellation_type) {
        if (try_cancel && !try_cancel()) return;
        complete(asio::error::operation_aborted, std::nullopt);
      });
    }
    start([complete](T value) { complete({}, std::move(value)); });
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code, T)>(
      std::move(initiate), asio::use_awaitable);
}

// The same for an operation that only signals: `start` receives a function without arguments.
template <class Start>
Task<void> await_signal(Start start, std::function<bool()> try_cancel = {}) {
  auto initiate = [start = std::move(start),
                   try_cancel = std::move(try_cancel)](auto handler) mutable {
    using Handler = decltype(handler);
    auto ex = asio::get_associated_executor(handler);
    using Work = asio::executor_work_guard<decltype(ex)>;
    struct State {
      std::mutex mutex;
      std::optional<Handler> handler;
      std::optional<Work> work;
    };
    auto state = std::make_shared<State>();
    state->work.emplace(ex);
    auto slot = asio::get_associated_cancellation_slot(handler);
    state->handler.emplace(std::move(handler));
    auto complete = [state, ex](boost::system::error_code ec) {
      asio::post(ex, [state, ec]() mutable {
        std::optional<Handler> h;
        std::optional<Work> work;
        {
          std::lock_guard lock(state->mutex);
          if (!state->handler) return;
          h.emplace(std::move(*state->handler));
          state->handler.reset();
          work.emplace(std::move(*state->work));
          state->work.reset();
        }
        asio::get_associated_cancellation_slot(*h).clear();
        std::move (*h)(ec);
      });
    };
    if (slot.is_connected()) {
      slot.assign([complete, try_cancel](asio::cancellation_type) {
        if (try_cancel && !try_cancel()) return;
        complete(asio::error::operation_aborted);
      });
    }
    start([complete] { complete({}); });
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
      std::move(initiate), asio::use_awaitable);
}

}  // namespace detail

// Starts a pairing task on a strand of its own on the runtime's io_context, so that its operations,
// their completions and their cancellations never run at the same time, whatever the number of
// threads that run the context. `token` is any co_spawn completion token.
template <class T, class Executor, class Token>
auto spawn_task(const Executor& executor, Task<T> task, Token&& token) {
  return asio::co_spawn(asio::make_strand(executor), std::move(task), std::forward<Token>(token));
}

// The transport's operations as awaitables.
Task<p2p::Result<std::shared_ptr<p2p::Connection>>> async_connect(p2p::Endpoint& endpoint,
                                                                  p2p::EndpointAddress remote,
                                                                  std::string alpn);
Task<p2p::Result<std::shared_ptr<p2p::Connection>>> async_accept(p2p::Endpoint& endpoint);
Task<p2p::Result<p2p::BiStream>> async_open_bi(p2p::Connection& connection);
Task<p2p::Result<p2p::BiStream>> async_accept_bi(p2p::Connection& connection);
// At least one and at most `max` bytes; none at the clean end of the stream.
Task<p2p::Result<std::vector<std::uint8_t>>> async_read_some(p2p::RecvStream& recv,
                                                             std::size_t max);
Task<p2p::Result<void>> async_write(p2p::SendStream& send, std::vector<std::uint8_t> data);
Task<p2p::Result<void>> async_finish(p2p::SendStream& send);
// How the connection ended, once it has.
Task<p2p::CloseInfo> async_closed(p2p::Connection& connection);

}  // namespace zelto::pairing
