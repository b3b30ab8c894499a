#pragma once
// The host client's windows and data channels, as the webview shell provides them.
#include <memory>

#include "platform/window/app.h"
#include "src/host_client/host_state.h"
#include "src/host_client/windows.h"

namespace zelto::hosts {

class WebviewChannel final : public OutputChannel {
 public:
  explicit WebviewChannel(window::Channel channel) : channel_(std::move(channel)) {}
  std::uint32_t id() const override { return channel_.id(); }
  bool send_bytes(std::span<const std::uint8_t> bytes) override {
    return channel_.send_bytes(bytes).has_value();
  }
  bool send_each(std::span<const std::vector<std::uint8_t>> messages) override {
    return channel_.send_bytes_each(messages).has_value();
  }

 private:
  window::Channel channel_;
};

class WebviewWindows final : public WindowEvents {
 public:
  explicit WebviewWindows(window::App app) : app_(std::move(app)) {}
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    app_.emit_to(label, event, payload);
  }
  void emit_all(std::string_view event, const Json& payload) override { app_.emit(event, payload); }

 private:
  window::App app_;
};

// The host client's state for the application: events go to its windows. `host_start` is whether
// this machine's host runs in this process, or why not. Setup manages the result.
inline std::shared_ptr<HostState> make_host_state(window::App app,
                                                  std::expected<void, std::string> host_start,
                                                  EventRelay event_relay = {}) {
  HostStateConfig config;
  config.host_start = std::move(host_start);
  config.windows = std::make_shared<WebviewWindows>(std::move(app));
  config.event_relay = std::move(event_relay);
  return HostState::create(std::move(config));
}

}  // namespace zelto::hosts
