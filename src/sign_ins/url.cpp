/*
 * Turns URL texts into origin strings, or into nothing when a text does not qualify. The functions
 * build on one another: origin_text formats a parsed URL, origin_of and https_origin_of narrow
 * what is accepted, and canonical_origin rebuilds a key from its parts and compares it with the
 * input. No state is kept between calls.
 */
#include "src/sign_ins/url.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zelto::sign_ins {

std::optional<std::string> origin_text(const url::Url& url) {
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  if (!url.host || url.host->empty()) return std::nullopt;
  std::string out = url.scheme + "://" + *url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  return out;
}

std::optional<std::string> origin_of(std::string_view text) {
  auto url = url::parse(text);
  if (!url || !url->username.empty() || url->pathname() != "/" || url->query || url->fragment)
    return std::nullopt;
  return origin_text(*url);
}

std::optional<std::string> https_origin_of(std::string_view text) {
  auto origin = origin_of(text);
  if (!origin || !origin->starts_with("https://")) return std::nullopt;
  return origin;
}

std::optional<std::string> origin_with_user(std::string_view origin, std::string_view username) {
  auto url = url::parse(origin);
  if (!url || !url->set_username(username)) return std::nullopt;
  // The serialized URL ends in the root path's "/", which a key does not carry.
  std::string out = url->href();
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::string> canonical_origin(std::string_view text) {
  auto url = url::parse(text);
  if (!url) return std::nullopt;
  auto origin = origin_text(*url);
  if (!origin) return std::nullopt;
  auto https = https_origin_of(*origin);
  if (!https) return std::nullopt;
  auto with_user = origin_with_user(*https, url->username);
  if (!with_user || *with_user != text) return std::nullopt;
  return https;
}

namespace {

bool is_white_space(UChar32 c) {
  return u_isUWhiteSpace(c) != 0;
}

std::string_view trim_white_space(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t start = 0, end = static_cast<int32_t>(s.size());
  while (start < end) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(p, i, end, c);
    if (c < 0 || !is_white_space(c)) break;
    // The bound moves only after a whole code point proved to be white space, so a multi-byte
    // character is not split; ill-formed bytes give a negative c and end the trimming.
    start = i;
  }
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, start, i, c);
    if (c < 0 || !is_white_space(c)) break;
    end = i;
  }
  return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

std::optional<std::string> remote_origin(std::string_view remote) {
  auto url = url::parse(trim_white_space(remote));
  if (!url) return std::nullopt;
  return origin_text(*url);
}

}  // namespace zelto::sign_ins
