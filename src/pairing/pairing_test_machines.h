/*
 * Builds a fixture for tests in which pairing services talk to each other. SetUp starts one io
 * thread and a small blocking pool; machine() then creates a service on its own temporary folder,
 * with a MachineEvents that records what it is told. The test thread hands tasks to the io thread
 * through run() or begin() and reads the recorded events as copies taken under their mutex.
 * TearDown disables the services while the io thread still runs, and only then stops the threads
 * and removes the folders.
 */
#pragma once
// Two (or more) pairing services in one test, each with its own folder, events and transport, on
// one io_context thread.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/p2p/fake.h"
#include "platform/random.h"
#include "src/pairing/handshake.h"
#include "src/pairing/mod.h"

namespace zelto::pairing::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls every 2 ms and gives up after 30 s by returning false, so the caller has to assert on the
// result. `done` runs on the calling thread and must lock whatever the io thread also changes.
inline bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// What a service told its windows. With `auto_answer` the user says yes to every question.
struct MachineEvents : PairingEvents {
  void asked(const AskedRequest& r) override {
    {
      std::lock_guard lock(mutex);
      asks.push_back(r);
    }
    // Answered after the lock is released, so an event raised from within the answer can take the
    // mutex again. An unset or expired `auto_answer` leaves the question to the test.
    if (auto s = auto_answer.lock()) answer_pairing_request(*s, r.id, true);
  }
  void request(const PairRequest& r) override {
    {
      std::lock_guard lock(mutex);
      requests.push_back(r);
    }
    if (auto s = auto_answer.lock()) answer_pairing_request(*s, r.id, true);
  }
  void request_ended(std::uint64_t id) override {
    std::lock_guard lock(mutex);
    ended.push_back(id);
  }
  void machine_removed(const std::string& id) override {
    std::lock_guard lock(mutex);
    removed.push_back(id);
  }
  void changed() override { ++changes; }

  std::vector<AskedRequest> asked_list() {
    std::lock_guard lock(mutex);
    return asks;
  }
  std::vector<PairRequest> request_list() {
    std::lock_guard lock(mutex);
    return requests;
  }
  std::vector<std::uint64_t> ended_list() {
    std::lock_guard lock(mutex);
    return ended;
  }

  std::mutex mutex;
  std::vector<AskedRequest> asks;
  std::vector<PairRequest> requests;
  std::vector<std::uint64_t> ended;
  std::vector<std::string> removed;
  std::atomic<int> changes{0};
  // Weak, so that the events never keep a service alive after TearDown drops it.
  std::weak_ptr<PairingService> auto_answer;
};

struct Machine {
  fs::path folder;
  std::shared_ptr<MachineEvents> events = std::make_shared<MachineEvents>();
  std::shared_ptr<WindowHolders> holders = std::make_shared<WindowHolders>();
  std::shared_ptr<PairingService> service;

  p2p::EndpointId id() {
    auto key = read_or_make_pairing_key(folder);
    EXPECT_TRUE(key);
    return key ? p2p::endpoint_id_of(*key) : p2p::EndpointId{};
  }
  std::string hex() { return p2p::endpoint_id_to_hex(id()); }
  PairedList list() {
    PairedStore store(folder);
    auto l = load_paired_machines(store);
    EXPECT_TRUE(l) << (l ? "" : l.error().message);
    return l ? *l : PairedList{};
  }
  std::string file() { return read_file(folder / kPairedFileName); }
  // A failed ASSERT returns from this helper only; the test itself goes on.
  void add_paired(const std::string& name, const p2p::EndpointId& id) {
    ASSERT_TRUE(change_paired_machines(service->paired_store, [&](PairedList& l) {
      l.push_back({name, id});
    }));
  }
};

class Machines : public ::testing::Test {
 protected:
  void SetUp() override {
    io_.restart();
    blocking_.emplace(4);
    // Without this guard run() could find no work and return before the first task is posted.
    work_.emplace(io_.get_executor());
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    for (auto& m : machines_)
      if (m->service) run(disable_pairing(m->service));
    for (auto& m : machines_) m->service.reset();
    // The io thread is still running here, so pool work that waits for it can finish.
    blocking_->join();
    blocking_.reset();
    work_.reset();
    io_.stop();
    thread_.join();
    for (auto& m : machines_) fs::remove_all(m->folder);
  }

  Machine& machine(std::shared_ptr<PairingTransport> transport, std::string name, Clock* clock,
                   std::shared_ptr<host::HostShared> host = {}) {
    auto m = std::make_unique<Machine>();
    m->folder = fs::temp_directory_path() / ("zelto-pairing-" + random::uuid_v4_simple());
    PairingServiceConfig config;
    config.folder = m->folder;
    config.events = m->events;
    config.transport = std::move(transport);
    config.clock = clock;
    config.executor = io_.get_executor();
    config.machine_name = [name] { return std::optional(name); };
    config.local_host = std::move(host);
    config.run_blocking = [this](std::function<void()> work) {
      asio::post(*blocking_, std::move(work));
    };
    m->service = PairingService::create(std::move(config));
    machines_.push_back(std::move(m));
    // The reference stays good when more machines are added: the vector moves its pointers, not
    // the machines.
    return *machines_.back();
  }

  template <class T>
  T run(Task<T> task) {
    // Blocks until the task ends and rethrows its exception. Calling it on the io thread would
    // deadlock, since that thread has to run the task.
    return spawn_task(io_.get_executor(), std::move(task), asio::use_future).get();
  }
  template <class T>
  std::future<T> begin(Task<T> task) {
    return spawn_task(io_.get_executor(), std::move(task), asio::use_future);
  }

  void open_window(Machine& m) {
    ASSERT_TRUE(run(pairing_enable(m.service, std::nullopt)));
    ASSERT_TRUE(run(set_pairing_window(m.holders, m.service, "main", true)));
  }

  // The dialer's PairRequests, as the front end's channel would receive them.
  struct Requests {
    std::mutex mutex;
    std::vector<PairRequest> seen;
    std::vector<PairRequest> list() {
      std::lock_guard lock(mutex);
      return seen;
    }
  };
  RequestSink sink_into(std::shared_ptr<Requests> r) {
    // The sink shares ownership of the list, so a late request still has somewhere to go.
    return [r](const PairRequest& request) {
      std::lock_guard lock(r->mutex);
      r->seen.push_back(request);
    };
  }

  asio::io_context io_;
  std::optional<asio::thread_pool> blocking_;  // the blocking pool: served host connections
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::vector<std::unique_ptr<Machine>> machines_;
};

}  // namespace zelto::pairing::testing
