/*
 * Encodes name/value pairs as a form body and makes two kinds of blocking request with libcurl:
 * form POSTs and https-only GETs. Each call makes its own easy handle, sets it up, performs it and
 * gives back either the status with the body or an error text, so calls share no handle, only
 * libcurl's global set-up. libcurl hands the body over in pieces to a collecting callback, which
 * for GETs also enforces a size limit. HTTP statuses such as 404 are answers, not errors.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace zelto::platform {

namespace {

bool form_safe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The loop variable is unsigned so that bytes above 127 give valid table indexes: the first byte
  // of "ü" in UTF-8, 0xC3, splits into 12 and 3 and becomes "%C3".
  for (unsigned char c : text) {
    if (form_safe(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

size_t collect_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string form_urlencoded(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Tests the output and not a pair index: even a pair of two empty strings leaves "=", so the
    // next pair still gets its separator.
    if (!out.empty()) out.push_back('&');
    append_form_encoded(out, name);
    out.push_back('=');
    append_form_encoded(out, value);
  }
  return out;
}

std::expected<HttpAnswer, std::string> post_form(std::string_view url, const FormPairs& pairs,
                                                 std::chrono::milliseconds timeout) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("the HTTP client could not be made"));
  std::unique_ptr<curl_slist, SlistFree> headers(
      curl_slist_append(nullptr, "Accept: application/json"));
  std::string address(url);
  std::string body = form_urlencoded(pairs);
  std::string answer;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // libcurl takes 0 as no limit at all, not as an immediate time-out.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // OpenSSL's convention, which libcurl does not follow by itself: it names a CA bundle of its
  // build instead.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0')
    curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer to the body, so the string must stay alive and unchanged until
  // the request has been performed.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);

  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (error[0] != '\0') text += std::string(": ") + error;
    return std::unexpected(text);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return HttpAnswer{status, std::move(answer)};
}

namespace {

struct Collected {
  std::string body;
  std::size_t max = 0;
  bool too_large = false;
};

// Refuses a piece that would take the body past the limit and keeps none of it: with max at 99, a
// body of 99 bytes passes and one of 100 fails. Returning 0 makes libcurl stop with a write error;
// too_large records the real cause.
size_t collect_bounded(char* data, size_t size, size_t count, void* target) {
  auto* into = static_cast<Collected*>(target);
  if (into->body.size() + size * count > into->max) {
    into->too_large = true;
    return 0;
  }
  into->body.append(data, size * count);
  return size * count;
}

}  // namespace

std::expected<HttpAnswer, std::string> get_https(std::string_view url, const GetOptions& options) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::string address(url);
  if (!address.starts_with("https://")) return std::unexpected("not an https address: " + address);

  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("the HTTP client could not be made"));
  Collected answer;
  answer.max = options.max_body;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // The option above governs the first address and this one the targets of redirects, so a hop to
  // http ends the request with an error.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.stall_limit.count()));
  // Less than one byte a second over the stall limit: the server has stopped sending.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // There is no limit on the whole transfer: a large download may take as long as it needs while
  // bytes keep arriving.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_limit.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  } else if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_bounded);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);

  CURLcode code = curl_easy_perform(c);
  // Comes before the check of the code, since the abort also yields a write error, whose text
  // would hide the reason.
  if (answer.too_large)
    return std::unexpected(fmt::format("the answer is larger than {} bytes", options.max_body));
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (error[0] != '\0') text += std::string(": ") + error;
    return std::unexpected(text);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return HttpAnswer{status, std::move(answer.body)};
}

}  // namespace zelto::platform
