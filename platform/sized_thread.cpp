#include "platform/sized_thread.h"

#include <pthread.h>

#include <cstring>

namespace zelto::platform {

std::expected<void, std::string> run_on_sized_thread(std::size_t stack_bytes,
                                                     std::function<void()> work) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return std::unexpected(std::strerror(e));
  if (int e = pthread_attr_setstacksize(&attr, stack_bytes); e != 0) {
    pthread_attr_destroy(&attr);
    return std::unexpected(std::strerror(e));
  }
  pthread_t thread;
  auto body = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  int e = pthread_create(&thread, &attr, body, &work);
  pthread_attr_destroy(&attr);
  if (e != 0) return std::unexpected(std::strerror(e));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace zelto::platform
