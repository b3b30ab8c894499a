#pragma once
// What the end-to-end tests of the real executable share: reading files it wrote, and opening a
// page's connection to a window's bridge as the front end does.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "src/url/url.h"

namespace zelto::e2e {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A window's address as the browser backend writes it: the bridge's port and the page's secret.
struct PageAddress {
  std::string port;
  std::string secret;
};

inline PageAddress page_address(const std::string& url) {
  auto port = url.substr(url.find(':', 5) + 1);
  port = port.substr(0, port.find('/'));
  std::string secret = nlohmann::json::parse(
      url::percent_decode(url.substr(url.find("zelto-bridge=") + 13)))["secret"];
  return {port, secret};
}

// Connects and shakes hands as a page of our origin with its window's secret.
inline void open_bridge(boost::asio::io_context& ioc,
                        boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws,
                        const std::string& port, const std::string& secret) {
  namespace beast = boost::beast;
  boost::asio::ip::tcp::resolver resolver(ioc);
  boost::asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
  const std::string host = "127.0.0.1:" + port;
  ws.set_option(beast::websocket::stream_base::decorator([=](beast::websocket::request_type& r) {
    r.set(beast::http::field::origin, "http://" + host);
    r.set(beast::http::field::sec_websocket_protocol, "zelto-bridge, zelto-secret." + secret);
  }));
  ws.handshake(host, "/bridge");
}

// A page's connection to the bridge of one window, as the front end makes it.
class BridgeClient {
 public:
  BridgeClient(const std::string& port, const std::string& secret) : ws_(ioc_) {
    open_bridge(ioc_, ws_, port, secret);
  }
  BridgeClient(std::uint16_t port, const std::string& secret)
      : BridgeClient(std::to_string(port), secret) {}

  // The reply {ok, value|error} of one call; events in between are kept in `events`.
  nlohmann::json call(const std::string& command,
                      const nlohmann::json& args = nlohmann::json::object()) {
    namespace beast = boost::beast;
    const std::uint64_t id = ++next_id_;
    ws_.text(true);
    ws_.write(boost::asio::buffer(
        nlohmann::json{{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump()));
    for (;;) {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      if (!ws_.got_text()) continue;
      auto msg = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
      if (msg.value("t", "") == "reply" && msg.value("id", 0u) == id) return msg;
      if (msg.value("t", "") == "event") events.push_back(std::move(msg));
    }
  }

  std::vector<nlohmann::json> events;  // seen while waiting for replies

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  std::uint64_t next_id_ = 0;
};

// A git server over HTTP for the credential tests: git-http-backend behind basic authentication
// (alice, s3cret), run by python3 from a file; it prints its port.
inline constexpr const char* kGitHttpServer = R"PY(
import base64, http.server, os
# Run as root, the CGI handler would drop to "nobody", who may not read the repository.
http.server.nobody_uid = lambda: os.getuid()
EXPECTED = 'Basic ' + base64.b64encode(b'alice:s3cret').decode()
class Handler(http.server.CGIHTTPRequestHandler):
    cgi_directories = ['/cgi']
    def allowed(self):
        if self.headers.get('Authorization', '') == EXPECTED:
            return True
        self.send_response(401)
        self.send_header('WWW-Authenticate', 'Basic realm="git"')
        self.send_header('Content-Length', '0')
        self.end_headers()
        return False
    def do_GET(self):
        if self.allowed(): super().do_GET()
    def do_POST(self):
        if self.allowed(): super().do_POST()
    def log_message(self, *a): pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

inline int sh(const std::string& command) {
  return std::system(command.c_str());
}

// A bare repository with one commit (greeting.txt holding "hello") at root/repos/repo.git, the CGI
// root/www/cgi/git-http-backend that serves it, and kGitHttpServer as root/server.py, to be run by
// python3 from root/www. False when git failed.
inline bool prepare_git_http_repo(
    const std::filesystem::path& root,
    const std::filesystem::path& backend = "/usr/lib/git-core/git-http-backend") {
  const std::filesystem::path repos = root / "repos";
  std::filesystem::create_directories(repos);
  const std::string r = repos.string(), w = root.string();
  const int made =
      sh("set -e; git init -q --bare '" + r + "/repo.git'; git init -q '" + w + "/work'; cd '" + w +
         "/work'; echo hello > greeting.txt; git add greeting.txt;"
         " git -c user.name=t -c user.email=t@example.invalid commit -q -m one;"
         " git push -q '" +
         r +
         "/repo.git' HEAD:refs/heads/main;"
         " git --git-dir='" +
         r + "/repo.git' symbolic-ref HEAD refs/heads/main");
  std::filesystem::create_directories(root / "www" / "cgi");
  {
    std::ofstream cgi(root / "www" / "cgi" / "git-http-backend");
    cgi << "#!/bin/sh\nexec " << backend.string() << "\n";
  }
  std::filesystem::permissions(root / "www" / "cgi" / "git-http-backend",
                               std::filesystem::perms::owner_all);
  std::ofstream(root / "server.py") << kGitHttpServer;
  return made == 0;
}

}  // namespace zelto::e2e
