#pragma once
// The bridge between the pages and the application: one WebSocket per window on 127.0.0.1, on its
// own I/O thread. Internal to the window layer; the socket code stays in the .cpp.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/assets.h"

namespace zelto::window {

using Secret = std::array<std::uint8_t, 32>;

// The WebSocket subprotocols a page offers: this one, and "zelto-secret." with its window's secret
// in hexadecimal. A browser cannot set other headers on a WebSocket, and a subprotocol keeps the
// secret out of the URL.
inline constexpr std::string_view kBridgeProtocol = "zelto-bridge";
inline constexpr std::string_view kSecretProtocolPrefix = "zelto-secret.";
inline constexpr std::string_view kBridgePath = "/bridge";
inline constexpr std::string_view kAssetFilePrefix = "/__asset/";
// Events kept for a window whose page is not connected; the oldest go first beyond this.
inline constexpr std::size_t kPendingFramesLimit = 4096;

struct BridgeOptions {
  // Origins a page may connect from; "{port}" is replaced by the bridge's port.
  std::vector<std::string> allowed_origins;
  // Serve the assets over http on the same port (the browser backend).
  bool serve_assets = false;
  AssetTable assets;
  std::string content_security_policy;
  // With serve_assets: local files under /__asset/<asset key>/<percent-encoded path>. Any local
  // program can reach the port and write any header, so only the key, which the pages alone
  // receive, opens the route.
  std::function<bool(const std::filesystem::path&)> file_allowed;
};

struct BridgeCallbacks {
  // A text frame of a page, with the label its secret binds it to and its connection number.
  std::function<void(const std::string& label, std::uint64_t connection, std::string text)> on_text;
  std::function<void(const std::string& label, std::uint64_t connection)> on_connect;
  // The window's current page went away (closed, crashed, reloaded or replaced by another page).
  // Not called for a window being removed.
  std::function<void(const std::string& label, std::uint64_t connection)> on_disconnect;
};

class BridgeServer {
 public:
  BridgeServer(BridgeOptions options, BridgeCallbacks callbacks);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Listens on 127.0.0.1 with a port the system chooses and starts the I/O thread.
  std::expected<void, std::string> start();
  // Waits, for a moment at most, until what is queued for the pages has been written: the answer
  // to the call that ended the application is among it. Done while the windows are still there;
  // a window's removal closes its page's connection with whatever was still queued.
  void flush();
  // Flushes, then ends the I/O thread and closes every connection.
  void stop();
  std::uint16_t port() const;
  // This process's key of the local-file route, in hexadecimal (made at start).
  std::string asset_key_hex() const;

  void add_window(const std::string& label, const Secret& secret);
  void remove_window(const std::string& label);

  // Text to the window's current page, or kept until a page connects when `keep` is set.
  void send_text(const std::string& label, std::string text, bool keep);
  // To one connection of the window only; false when that page is gone or replaced.
  bool send_text_to(const std::string& label, std::uint64_t connection, std::string text);
  // Text to the window's current page only; false when no page is connected (nothing is kept).
  bool send_text_if_connected(const std::string& label, std::string text);
  bool send_binary_to(const std::string& label, std::uint64_t connection,
                      std::vector<std::uint8_t> bytes);
  // Binary frames queued at once, so that the writer finds them together and joins them.
  bool send_binaries_to(const std::string& label, std::uint64_t connection,
                        std::vector<std::string> frames);
  // Labels of the windows whose current page asked for every window's copy of `event`.
  void set_app_wide_interest(const std::string& label, std::uint64_t connection,
                             const std::string& event, bool on);
  std::vector<std::string> app_wide_listeners(const std::string& event) const;
  // Whether the window's current page listens for `event` sent to its window.
  void set_window_interest(const std::string& label, std::uint64_t connection,
                           const std::string& event, bool on);
  bool page_listens(const std::string& label, const std::string& event) const;
  bool connected(const std::string& label) const;
  // Whether `connection` is the window's page now (not gone, not replaced).
  bool is_current(const std::string& label, std::uint64_t connection) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace zelto::window
