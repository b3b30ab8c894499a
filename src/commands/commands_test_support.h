#pragma once
// Shared by the command suites: a host that follows the test's script over loopback, a paired
// machine's connection served by a real host over a socket pair, and polling for what arrives on
// other threads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/host_test_support.h"
#include "host/server.h"
#include "host/wire.h"
#include "platform/socket.h"
#include "src/host_client/connection.h"
#include "src/host_client/host_client_test_support.h"
#include "src/host_client/host_state.h"

namespace zelto::commands::testing {

using namespace std::chrono_literals;

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

using ScriptedHost = hosts::testing::ScriptedHost;

// The request of a message, whether it waits for a reply (id) or not.
struct Sent {
  std::optional<std::uint64_t> id;
  host::Request request;
};
inline std::optional<Sent> sent(const std::optional<host::ClientJson>& m) {
  if (!m) return std::nullopt;
  if (auto* r = std::get_if<host::RequestMessage>(&*m)) return Sent{r->id, r->request};
  if (auto* p = std::get_if<host::PostMessage>(&*m)) return Sent{std::nullopt, p->request};
  return std::nullopt;
}

// A paired machine's connection to `host`, served as the host serves a peer's stream, and made
// the machine's live connection in `state`.
class PairedLink {
 public:
  PairedLink(const std::shared_ptr<hosts::HostState>& state,
             std::shared_ptr<host::HostShared> shared, const std::string& machine) {
    auto pair = platform::socket_pair();
    EXPECT_TRUE(pair);
    auto served = std::make_shared<platform::Socket>(std::move(pair->second));
    server_ = std::thread([shared, served, machine] {
      auto writing = served->duplicate();
      auto cutting = served->duplicate();
      if (!writing || !cutting) return;
      auto cut_handle = std::make_shared<platform::Socket>(std::move(*cutting));
      host::serve_remote_client(shared, *served,
                                std::make_unique<platform::Socket>(std::move(*writing)), machine,
                                [cut_handle] { cut_handle->shutdown(); });
    });
    auto writer = pair->first.duplicate();
    auto closer = pair->first.duplicate();
    auto reader = std::make_unique<platform::BufferedStream>(
        std::make_unique<platform::Socket>(std::move(pair->first)));
    auto hello = hosts::open_host_connection(*reader, *writer,
                                             host::ClientHello{3, 3, "peer", true}, machine);
    EXPECT_TRUE(hello) << (hello ? "" : hello.error().message());
    auto closing = std::make_shared<platform::Socket>(std::move(*closer));
    hosts::ConnectionParts parts;
    parts.reader = std::move(reader);
    parts.writer = std::make_unique<platform::Socket>(std::move(*writer));
    parts.closer = [closing] { closing->shutdown(); };
    parts.os = "linux";
    parts.identity = hosts::next_connection_identity();
    parts.sink = state->new_connection_sink(machine);
    parts.lost_callback = state->new_lost_callback(machine, parts.identity);
    connection = hosts::HostConnection::start(std::move(parts));
    state->update_remote(machine, [&](hosts::RemoteEntry& e) { e.connection = connection; });
  }
  ~PairedLink() {
    connection->close();
    connection->reader_ended()->wait();
    server_.join();
  }

  std::shared_ptr<hosts::HostConnection> connection;

 private:
  std::thread server_;
};

}  // namespace zelto::commands::testing
