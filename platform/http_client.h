#pragma once
// The HTTP client of token requests: one form POST on a fresh handle, verified TLS, no redirects.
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

}  // namespace zelto::platform
