#pragma once
// Shared by the application tests: a real application on the browser backend (no display) whose
// setup runs the test's body, and calls made as the bridge would hand them to the dispatcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "platform/process_environment.h"
#include "platform/window/app.h"
#include "platform/window/core.h"
#include "src/dispatcher/dispatcher.h"

namespace zelto::app::testing {

namespace zw = zelto::window;

// What a call was answered with.
struct Answer {
  bool ok = false;
  Json value;
};

// A call from the window "main" whose answer lands in the returned future.
inline std::pair<zw::Invoke, std::future<Answer>> make_call(std::string command, Json args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  auto slot = std::make_shared<zw::Reply::Slot>();
  slot->send = [promise](bool ok, Json value) { promise->set_value({ok, std::move(value)}); };
  zw::Invoke invoke{.command = std::move(command),
                    .args = std::move(args),
                    .window = {"main", 1},
                    .reply = zw::Reply(std::move(slot))};
  return {std::move(invoke), std::move(future)};
}

// Runs `body` inside the setup of a real application, then exits it.
inline void in_app(const std::function<void(zw::App&)>& body) {
  auto urls = std::filesystem::temp_directory_path() /
              ("zelto-lib-test-" + std::to_string(::getpid()) + ".urls");
  platform::set_env("ZELTO_BROWSER_URLS", urls.string());
  zw::AppConfig config;
  config.backend = zw::BackendKind::browser;
  config.runtime_threads = 2;
  config.setup = [&](zw::App& app) -> std::expected<void, std::string> {
    body(app);
    app.exit(0);
    return {};
  };
  auto code = zw::run(std::move(config));
  EXPECT_TRUE(code.has_value()) << code.error();
  std::filesystem::remove(urls);
}

// Dispatches one call and waits for its answer; nullopt when the call was not handled.
inline std::optional<Answer> call(const CommandRegistry& registry, zw::App& app,
                                  std::string command, Json args = Json::object()) {
  auto [invoke, answer] = make_call(std::move(command), std::move(args));
  if (!dispatch_command(registry, app, invoke)) return std::nullopt;
  return answer.get();
}

}  // namespace zelto::app::testing
