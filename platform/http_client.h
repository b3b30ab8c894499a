#pragma once
// The HTTP client: form POSTs of token requests (no redirects) and https GETs of downloads, each on
// a fresh handle with verified TLS.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::platform {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// The pairs in order as application/x-www-form-urlencoded: bytes other than ASCII letters, digits
// and "*-._" percent-encoded in upper-case hex, a space as "+".
std::string form_urlencoded(const FormPairs& pairs);

// POSTs the pairs as a form to `url` with "Accept: application/json" and answers the status and the
// whole body, or the client's error text (no connection, TLS, the time-out over the whole request).
// Only http and https; redirects are answered, not followed. The peer and its host name are checked
// against the system's CA bundle, or against the file named by SSL_CERT_FILE when that is set.
// Neither the body sent nor the one received is ever logged.
std::expected<HttpAnswer, std::string> post_form(
    std::string_view url, const FormPairs& pairs,
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

struct GetOptions {
  // A CA bundle to trust in place of the system's (and of SSL_CERT_FILE); empty: those.
  std::string ca_file;
  // The request fails when nothing arrives for this long.
  std::chrono::seconds stall_limit{60};
  // The request fails when the body would grow beyond this.
  std::size_t max_body = 512u << 20;
};

// GETs `url`, which must be https, following redirects only to https addresses, and answers the
// final status and body or the client's error text. TLS as for post_form.
std::expected<HttpAnswer, std::string> get_https(std::string_view url, const GetOptions& options);

}  // namespace zelto::platform
