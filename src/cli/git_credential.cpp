// git's credential helper: git starts this executable as `zelto git-credential <operation>` and
// writes its request as "key=value" lines. The request goes as a credential question through the
// terminal host named by ZELTO_HOST to the running application, and its reply is printed the way
// git reads it. Every failure prints nothing and exits 0, so git goes on to its next helper or asks
// the user itself. Nothing of the request or the answer is logged.

#include <chrono>
#include <iterator>
#include <map>
#include <string>

#include "base/utf8.h"
#include "host/ask.h"
#include "platform/broken_pipe.h"
#include "src/cli/modes.h"
#include "src/config/text.h"
#include "src/relayed/relay_client.h"
#include "src/sign_ins/helper.h"

namespace zelto::cli {

std::map<std::string, std::string> parse_credential_attributes(std::string_view input) {
  std::map<std::string, std::string> attributes;
  while (!input.empty()) {
    const auto end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;  // the end of git's request
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    attributes.insert_or_assign(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return attributes;
}

std::string credential_answer_text(const relayed::Reply& reply) {
  if (auto* c = std::get_if<relayed::reply::Credential>(&reply)) {
    if (!sign_ins::fits_credential_protocol(c->username, c->password)) return {};
    return "username=" + c->username + "\npassword=" + c->password + "\n";
  }
  if (std::holds_alternative<relayed::reply::Quit>(reply)) return "quit=1\n";
  return {};
}

int git_credential_mode(std::string_view operation, std::istream& in, std::ostream& out) {
  // git may stop reading once it has what it needs; the exit status stays 0 all the same.
  platform::ignore_broken_pipe_signal();
  std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!utf8::is_valid(input)) input.clear();

  relayed::CredentialRequest request;
  if (operation == "get") {
    request.operation = relayed::CredentialOperation::get;
  } else if (operation == "store") {
    request.operation = relayed::CredentialOperation::store;
  } else if (operation == "erase") {
    request.operation = relayed::CredentialOperation::erase;
  } else {
    return 0;
  }
  auto attributes = parse_credential_attributes(input);
  auto attribute = [&](const char* key) -> std::optional<std::string> {
    auto it = attributes.find(key);
    if (it == attributes.end()) return std::nullopt;
    return it->second;
  };
  request.protocol = attribute("protocol");
  request.host = attribute("host");
  request.username = attribute("username");
  request.password = attribute("password");

  host::Addressee to;
  std::string token;
  if (auto session = config::env_text("ZELTO_RUN_SESSION")) {
    to = host::to::PromptSession{*session};
    token = config::env_text("ZELTO_RUN_TOKEN").value_or("");
  } else {
    // Without a command run there is nothing to remember, and an erase without password rejects
    // nothing we could know.
    if (request.operation == relayed::CredentialOperation::store) return 0;
    if (request.operation == relayed::CredentialOperation::erase && !request.password) return 0;
    std::optional<std::string> terminal;
    for (const char* name : {"ZELTO_RUN_TERMINAL", "ZELTO_TERMINAL_ID"}) {
      auto value = config::env_text(name);
      if (value && !value->empty()) {
        terminal = value;
        break;
      }
    }
    if (!terminal) return 0;
    to = host::to::TerminalOwner{*terminal};
  }

  const auto endpoint = relayed::find_host_endpoint();
  if (!endpoint) return 0;
  const relayed::question::Credential question{token, request};
  auto reply = host::ask_host_blocking(*endpoint, to, relayed::serialize_question(question),
                                       std::chrono::steady_clock::now() + std::chrono::hours(1));
  if (!reply) return 0;
  auto answer = relayed::parse_answer(*reply);
  if (!answer) return 0;
  auto* credential = std::get_if<relayed::answer::Credential>(&*answer);
  if (!credential) return 0;
  out << credential_answer_text(credential->reply) << std::flush;
  return 0;
}

}  // namespace zelto::cli
