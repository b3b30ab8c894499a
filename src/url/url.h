#pragma once
// Absolute URLs parsed and written as browsers do (the WHATWG URL rules without a base URL), so an
// address the front end or a settings file gives means here what it means in the page: hosts
// lower-cased and mapped to ASCII, default ports dropped, dot segments resolved.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::url {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // The serialized host: a domain in ASCII, dotted IPv4, "[...]" IPv6, or a non-special scheme's
  // opaque host; empty for "file:///x". None when the URL has no authority at all.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  // An opaque path ("mailto:x") is one text in `path[0]`; otherwise one entry per segment.
  bool opaque_path = false;
  std::vector<std::string> path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  std::string href() const;
  std::string pathname() const;
  // "host" or "host:port", empty without a host.
  std::string host_and_port() const;

  // Sets the user name, percent-encoded by the user-information rules; false (nothing changed)
  // when the URL cannot have one: no host, an empty host, or the scheme "file".
  bool set_username(std::string_view name);
};

// The scheme's default port for the special schemes that have one (ftp, http, https, ws, wss).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The bytes that "%XY" escapes stand for, every other character as it is (a "%" that two hex
// digits do not follow too).
std::string percent_decode(std::string_view s);

// Parses an absolute URL; none on failure. Input that is not UTF-8 fails.
std::optional<Url> parse(std::string_view input);

}  // namespace zelto::url
