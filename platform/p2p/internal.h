#pragma once
// Shared by the QUIC endpoint and the fake: not part of the interface callers use.
#include "platform/p2p/p2p.h"

namespace zelto::p2p::detail {

// Marks the current thread as one that runs transport handlers (for the whole thread's life).
void mark_transport_thread();

inline Error make_error(ErrorCode code, std::string detail = {}) {
  Error e;
  e.code = code;
  e.detail = std::move(detail);
  return e;
}

inline Error closed_error(const CloseInfo& info) {
  Error e;
  e.code = ErrorCode::connection_closed;
  e.close = info;
  return e;
}

// A queued accept: its handler and the waiter's way of giving up.
template <class T>
struct Waiter {
  Handler<T> done;
  std::shared_ptr<AcceptCancel> cancel;
  bool take() const { return !cancel || cancel->claim(); }
};

}  // namespace zelto::p2p::detail
