#pragma once
// Test support: a fake OAuth provider (tests/fixtures/fake_provider/server.js under Node) on
// https://127.0.0.1:<port>, with a CA made by openssl for this run and trusted through
// SSL_CERT_FILE. Routes answer from a table the test sets; the requests it got can be read back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelto::testing {

class FakeProvider {
 public:
  FakeProvider() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("zelto-provider-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    auto d = dir_.string();
    std::string make_certs =
        "cd '" + d +
        "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Zelto test CA' "
        "-keyout ca-key.pem -out ca.pem 2>/dev/null && "
        "openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout key.pem -out req.pem "
        "2>/dev/null && "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf && "
        "openssl x509 -req -in req.pem -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 "
        "-extfile ext.cnf -out cert.pem 2>/dev/null";
    if (std::system(make_certs.c_str()) != 0) throw std::runtime_error("openssl failed");
    set_routes(nlohmann::json::object());
    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::string script = std::string(ZELTO_SOURCE_DIR) + "/tests/fixtures/fake_provider/server.js";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("node", "node", script.c_str(), d.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    if (line.empty()) throw std::runtime_error("the fake provider did not start");
    port_ = std::stoi(line);
  }
  ~FakeProvider() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    unsetenv("SSL_CERT_FILE");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  // The CA that signed the provider's certificate.
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  const std::filesystem::path& folder() const { return dir_; }

  // path -> {"status": n, "body": text, "stall": bool, "location": text, "delay": ms}; the OAuth
  // routes of server.js read "/authorize" {code | error, error_description} and "/token" {pkce}.
  void set_routes(const nlohmann::json& routes) const {
    std::ofstream(dir_ / "routes.json") << routes.dump();
  }
  void answer(const std::string& path, int status, const std::string& body) const {
    auto routes = current_routes();
    routes[path] = {{"status", status}, {"body", body}};
    set_routes(routes);
  }

  // Every request so far: {method, path, headers, body}.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "requests.jsonl");
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  nlohmann::json current_routes() const {
    std::ifstream in(dir_ / "routes.json");
    std::stringstream s;
    s << in.rdbuf();
    return nlohmann::json::parse(s.str());
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zelto::testing
