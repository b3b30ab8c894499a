/*
 * Handles the browser's return to a local address at the end of a sign-in. The request head is
 * read from the stream up to its blank line, the target is cut from its first line, and the query
 * is decoded into pairs. The outcome is then chosen from those pairs and returned with a complete
 * HTTP response; sending it is left to the caller.
 */
#include "src/sign_ins/callback.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "src/url/url.h"

namespace zelto::sign_ins {
namespace {

// The words of the bytes read as UTF-8 with replacement, split at white space; at most `limit`.
std::vector<std::string> words(std::string_view bytes, std::size_t limit) {
  std::vector<std::string> out;
  std::string word;
  // Stops once enough words are found: "GET /cb?code=a HTTP/1.1" with limit 2 gives "GET" and
  // "/cb?code=a", and the rest is not decoded.
  for (std::size_t at = 0; at < bytes.size() && out.size() < limit;) {
    char32_t cp = utf8::next_lossy(bytes, at);
    if (utf8::is_white_space(cp)) {
      if (!word.empty()) out.push_back(std::exchange(word, {}));
    } else {
      utf8::append(word, cp);
    }
  }
  if (!word.empty() && out.size() < limit) out.push_back(std::move(word));
  return out;
}

// application/x-www-form-urlencoded decoding of one name or value: "+" is a space, "%XY" a byte,
// and the bytes are read as UTF-8 with replacement.
std::string form_decode(std::string_view text) {
  std::string spaced(text);
  // Plus signs must be replaced before percent decoding, or an encoded plus would become a space
  // too: "a+b%2Bc" gives "a b+c".
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return utf8::lossy(url::percent_decode(spaced));
}

// The query's pairs; of equal names the first counts.
std::map<std::string, std::string> query_pairs(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    auto name = form_decode(piece.substr(0, eq));
    auto value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    // emplace leaves an existing name untouched, which makes the first of equal names count.
    out.emplace(std::move(name), std::move(value));
  }
  return out;
}

// The text enters the HTML unescaped, so callers pass fixed sentences and not words from the
// request.
std::string page(std::string_view status, std::string_view text) {
  std::string body = fmt::format(
      "<!doctype html><meta charset=\"utf-8\"><title>Zelto</title><body style=\"font:16px "
      "system-ui;margin:4rem auto;max-width:30rem;text-align:center\"><p>{}</p></body>",
      text);
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      status, body.size(), body);
}

}  // namespace

std::string read_request_head(platform::ByteStream& stream) {
  std::string head;
  std::array<char, kHeadPiece> piece{};
  for (;;) {
    auto n = stream.read_some(piece);
    // An error or the end of the stream returns what has arrived so far, possibly nothing.
    if (!n || *n == 0) break;
    const std::size_t before = head.size();
    head.append(piece.data(), *n);
    // The blank line may straddle two pieces.
    if (head.find("\r\n\r\n", before < 3 ? 0 : before - 3) != std::string::npos) break;
    // Tested after appending, so the head can exceed the limit by up to one piece less a byte.
    if (head.size() >= kHeadLimit) break;
  }
  return head;
}

CallbackAnswer answer_callback(std::string_view head, std::string_view state) {
  static const std::string kNothing = page("404 Not Found", "Nothing here.");
  auto parts = words(head, 2);
  // Without a second word the target is "/", which has no state and so ends in the 404 page.
  const std::string target = parts.size() >= 2 ? parts[1] : "/";
  auto address = url::parse("http://127.0.0.1" + target);
  if (!address) return {std::nullopt, kNothing};
  auto pairs = query_pairs(address->query.value_or(""));
  auto got_state = pairs.find("state");
  // The state is compared before code or error is looked at, so a request with another state
  // yields no outcome.
  if (got_state == pairs.end() || got_state->second != state) return {std::nullopt, kNothing};
  if (auto code = pairs.find("code"); code != pairs.end())
    return {CallbackOutcome{CallbackOutcome::Kind::code, code->second},
            page("200 OK",
                 "Zelto has the sign-in from here. You can close this tab and go back to Zelto.")};
  // The description is preferred to the bare error, and a code, if present, has already won over
  // both.
  auto error = pairs.find("error_description");
  if (error == pairs.end()) error = pairs.find("error");
  if (error != pairs.end())
    return {CallbackOutcome{CallbackOutcome::Kind::provider_error, error->second},
            page("200 OK",
                 "The sign-in was not completed. You can close this tab and try again in Zelto.")};
  return {std::nullopt, kNothing};
}

}  // namespace zelto::sign_ins
