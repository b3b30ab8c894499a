/*
 * Turns URL text into a Url and writes a Url back as text. parse checks the encoding, trims the
 * text and hands it to a Parser, which moves one cursor, p_, through scheme, authority, path,
 * query and fragment and fills url_ on the way. The scheme has to come first because it decides
 * how slashes, hosts, ports and quotes are treated afterwards. parse_host chooses between IPv6,
 * IPv4, a domain and opaque text. Components are stored already encoded, so href only joins them.
 */
#include "src/url/url.h"

#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace zelto::url {

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// The character must have passed is_hex; for others the result means nothing.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

bool is_special_scheme(std::string_view s) {
  return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i past one sequence and makes c negative when that sequence is malformed or
    // cut short.
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// The percent-encode sets, from the smallest up; each holds the ones before it.
enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  // Control bytes, DEL and the bytes of non-ASCII characters are escaped in every set, so the
  // cases below deal with printable ASCII only. '%' is in none of them, which keeps escapes
  // already in the input: "%20" does not become "%2520".
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::c0:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_set(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  // The high four bits give the first digit and the low four the second, so a space, 0x20, becomes
  // "%20".
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

std::string encoded(std::string_view s, EncodeSet set) {
  std::string out;
  for (unsigned char c : s) append_encoded(out, c, set);
  return out;
}

bool forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_code_point(unsigned char c) {
  // This runs on a host already percent-decoded once, so a '%' can still turn up here, for
  // instance from "%25", and is refused.
  return forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// --- IPv4 ---

// A number of an IPv4 part in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix); values
// above 2^32 are capped, which every caller rejects anyway.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Only a bare "0x" gets here, and it counts as zero. A bare "0" is too short for either prefix
  // and is read as decimal.
  if (s.empty()) return 0;
  uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      d = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    // Capping at each digit keeps a long number from wrapping round 64 bits. The cap of 2^33 lies
    // above the largest limit in parse_ipv4, 2^32, so a capped value is still refused there.
    value = std::min<uint64_t>(value * radix + d, uint64_t{1} << 33);
  }
  return value;
}

// The result has at least one part, which is why callers may use back() unchecked; "a." gives "a"
// and an empty part. The parts are views into the argument, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a domain has to be an IPv4 address, judging by its last part and ignoring one
// trailing dot.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 255);
  }
  return out;
}

// --- IPv6 ---

std::optional<std::string> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  // piece is the index of the next piece to fill. compress is the index just after the one zero
  // piece that "::" itself takes up, so "::" cannot stand for no pieces at all.
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  // Reading past the end gives a zero character, so looking ahead needs no bounds check.
  auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  auto eof = [&] { return p >= input.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!eof()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && !eof() && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (!eof() && at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits before the dot were read as hexadecimal, so the cursor goes back to read them
      // as decimal. The dotted form fills two pieces, hence the limit of 6 on piece.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!eof()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (eof() || !is_digit(at(p))) return std::nullopt;
        while (!eof() && is_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A further digit after a 0 would be a leading zero, as in "01".
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!eof() && at(p) == ':') {
      ++p;
      // A single colon must have something after it. "1:" fails here, while in "1::" the second
      // colon is met at the top of the loop.
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end of the address, leaving the zeros in between.
    // "1::2" is read as 1, 0, 2 with piece at 3 and compress at 2, so one swap puts the 2 in
    // address[7].
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The piece before the run has already written its own colon, so one more completes the
      // "::"; at the very start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, address[i], 16);
    out.append(buf, end);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// --- hosts ---

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // ASCII domains without a punycode label need no mapping beyond lower case.
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string low;
    for (char c : domain) low.push_back(lower(c));
    bool punycode = false;
    // A label that is already punycode goes through ICU even in an ASCII domain, so that its
    // content is checked.
    for (auto label : split_dots(low))
      if (label.starts_with("xn--")) punycode = true;
    if (!punycode) return low;
  }
  if (!valid_utf8(domain)) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  // Opened once and kept for later calls. Only the call that opens it can see a failure in status;
  // later ones have just the stored pointer to go by, so both are tested.
  static UIDNA* idna =
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status);
  if (U_FAILURE(status) || idna == nullptr) return std::nullopt;
  std::string out(std::max<std::size_t>(domain.size() * 4 + 64, 256), '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // On overflow ICU returns the length it needs, so the second call gets a buffer of that size.
  // status must be reset first, since ICU functions do nothing when handed a failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // Hyphen placement and DNS lengths are not checked by browsers.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports faults in the name itself through info.errors and not through status, so passing
  // the status test is not enough.
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  // A name made up only of characters the mapping removes, such as a soft hyphen, ends up empty.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (unsigned char c : input)
      if (forbidden_host_code_point(c)) return std::nullopt;
    // An opaque host keeps its case and its escapes; only control and non-ASCII bytes are encoded.
    return encoded(input, EncodeSet::c0);
  }
  // Decoding comes before the mapping and the character check, so "ex%41mple" becomes "example",
  // and a slash written as "%2F" is found and refused below.
  auto domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii)
    if (forbidden_domain_code_point(c)) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// --- paths ---

bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}

bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  // Only the left side is lowered, so the patterns passed as b must be in lower case.
  auto eq = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == y; });
  };
  return eq(s, ".%2e") || eq(s, "%2e.") || eq(s, "%2e%2e");
}

bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
void shorten_path(Url& u) {
  if (u.scheme == "file" && u.path.size() == 1 && is_normalized_drive_letter(u.path[0])) return;
  if (!u.path.empty()) u.path.pop_back();
}

// Serves for a single run(): the cursor is not rewound and scheme() appends to url_. It owns the
// text because authority() and file() work on views into in_. Methods that return bool give false
// for an invalid URL, and run() then drops the partly filled url_.
class Parser {
 public:
  explicit Parser(std::string input) : in_(std::move(input)) {}

  std::optional<Url> run() {
    if (!scheme()) return std::nullopt;
    url_.opaque_path = false;
    if (url_.scheme == "file") {
      if (!file()) return std::nullopt;
    } else if (url_.special()) {
      // "http:x", "http:/x", "http:\\\\x" all reach the authority.
      while (!eof() && (cur() == '/' || cur() == '\\')) ++p_;
      if (!authority()) return std::nullopt;
    } else if (!eof() && cur() == '/') {
      ++p_;
      if (!eof() && cur() == '/') {
        ++p_;
        if (!authority()) return std::nullopt;
      } else {
        // Steps back onto the single slash, since path_start expects to consume it.
        --p_;
        path_start();
      }
    } else {
      opaque_path();
      return url_;
    }
    return url_;
  }

 private:
  bool eof() const { return p_ >= in_.size(); }
  // There is no bounds check here, so eof() has to be tested first.
  char cur() const { return in_[p_]; }
  bool special() const { return url_.special(); }
  bool is_slash(char c) const { return c == '/' || (special() && c == '\\'); }

  // With no base URL to resolve against, text without a scheme, such as "/x" or "x/y", is a
  // failure. On success the cursor is just past the colon.
  bool scheme() {
    if (eof() || !is_alpha(cur())) return false;
    while (!eof()) {
      char c = cur();
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
        url_.scheme.push_back(lower(c));
        ++p_;
      } else if (c == ':') {
        ++p_;
        return true;
      } else {
        return false;
      }
    }
    return false;
  }

  // From after "//" (or the slashes a special scheme skips) to the path.
  bool authority() {
    std::size_t end = p_;
    while (end < in_.size() && !is_slash(in_[end]) && in_[end] != '?' && in_[end] != '#') ++end;
    std::string_view auth(in_.data() + p_, end - p_);
    // The last '@' ends the user information and earlier ones belong to it: "a@b@c" has the user
    // name "a%40b" and the host "c".
    auto at = auth.rfind('@');
    if (at != std::string_view::npos) {
      auto userinfo = auth.substr(0, at);
      auto colon = userinfo.find(':');
      // Without a colon this takes the whole text. Only the first colon separates, so later ones
      // go into the password as "%3A".
      url_.username = encoded(userinfo.substr(0, colon), EncodeSet::userinfo);
      if (colon != std::string_view::npos)
        url_.password = encoded(userinfo.substr(colon + 1), EncodeSet::userinfo);
      auth = auth.substr(at + 1);
      if (auth.empty()) return false;
    }
    // The port starts at the first colon outside brackets.
    std::size_t colon = std::string_view::npos;
    // Colons inside brackets belong to an IPv6 address: in "[::1]:80" the port starts after the
    // ']'.
    bool brackets = false;
    for (std::size_t i = 0; i < auth.size(); ++i) {
      if (auth[i] == '[') brackets = true;
      if (auth[i] == ']') brackets = false;
      if (auth[i] == ':' && !brackets) {
        colon = i;
        break;
      }
    }
    auto host_text = auth.substr(0, colon);
    if (colon != std::string_view::npos && host_text.empty()) return false;
    if (special() && host_text.empty()) return false;
    auto host = parse_host(host_text, special());
    if (!host) return false;
    url_.host = std::move(*host);
    if (colon != std::string_view::npos) {
      auto digits = auth.substr(colon + 1);
      uint32_t port = 0;
      for (char c : digits) {
        if (!is_digit(c)) return false;
        port = port * 10 + static_cast<uint32_t>(c - '0');
        // Checked at each digit, so port cannot overflow however many follow. Leading zeros are
        // accepted: "0080" is 80.
        if (port > 65535) return false;
      }
      if (!digits.empty() && default_port(url_.scheme) != port)
        url_.port = static_cast<uint16_t>(port);
    }
    p_ = end;
    path_start();
    return true;
  }

  bool file() {
    url_.host = "";
    if (!eof() && (cur() == '/' || cur() == '\\')) {
      ++p_;
      if (!eof() && (cur() == '/' || cur() == '\\')) {
        ++p_;
        std::size_t end = p_;
        while (end < in_.size() && in_[end] != '/' && in_[end] != '\\' && in_[end] != '?' &&
               in_[end] != '#')
          ++end;
        std::string_view buffer(in_.data() + p_, end - p_);
        // p_ has not moved past the buffer yet, so path() reads the drive letter again as the
        // first segment and turns "c|" into "c:".
        if (is_drive_letter(buffer)) {
          // "file://c:/x": the drive letter belongs to the path.
          path();
          return true;
        }
        if (!buffer.empty()) {
          auto host = parse_host(buffer, true);
          if (!host) return false;
          url_.host = *host == "localhost" ? "" : std::move(*host);
        }
        p_ = end;
        path_start();
        return true;
      }
      --p_;
    }
    path_start();
    return true;
  }

  void path_start() {
    if (special()) {
      if (!eof() && is_slash(cur())) ++p_;
      path();
      return;
    }
    if (eof()) return;
    if (cur() == '?' || cur() == '#') {
      query_and_fragment();
      return;
    }
    if (cur() == '/') ++p_;
    path();
  }

  // The path's segments up to the query or fragment, from just after the path's first slash.
  void path() {
    std::string buffer;
    while (true) {
      bool end = eof() || cur() == '?' || cur() == '#';
      if (end || is_slash(cur())) {
        bool slash = !end;
        // The buffer holds encoded text, but path encoding leaves '%' alone, so a dot written as
        // "%2e" is still recognised.
        if (is_double_dot(buffer)) {
          shorten_path(url_);
          // A dot segment at the very end leaves an empty segment behind, so that the path ends in
          // a slash: "/a/b/.." gives "/a/". Before a further slash nothing is added, and "/a/../b"
          // gives "/b".
          if (!slash) url_.path.emplace_back();
        } else if (is_single_dot(buffer)) {
          if (!slash) url_.path.emplace_back();
        } else {
          // Only the first segment can be a drive letter. Storing it with ':' is what lets
          // shorten_path recognise it later.
          if (url_.scheme == "file" && url_.path.empty() && is_drive_letter(buffer))
            buffer[1] = ':';
          url_.path.push_back(std::move(buffer));
        }
        buffer.clear();
        if (end) break;
        ++p_;
        continue;
      }
      append_encoded(buffer, static_cast<unsigned char>(cur()), EncodeSet::path);
      ++p_;
    }
    query_and_fragment();
  }

  // The text is kept as one piece: slashes do not split it and dot segments are not resolved.
  void opaque_path() {
    url_.opaque_path = true;
    std::string text;
    while (!eof() && cur() != '?' && cur() != '#') {
      append_encoded(text, static_cast<unsigned char>(cur()), EncodeSet::c0);
      ++p_;
    }
    url_.path = {std::move(text)};
    query_and_fragment();
  }

  void query_and_fragment() {
    if (!eof() && cur() == '?') {
      ++p_;
      std::string q;
      // In special schemes the single quote is escaped as well.
      auto set = special() ? EncodeSet::special_query : EncodeSet::query;
      while (!eof() && cur() != '#') {
        append_encoded(q, static_cast<unsigned char>(cur()), set);
        ++p_;
      }
      url_.query = std::move(q);
    }
    if (!eof() && cur() == '#') {
      ++p_;
      std::string f;
      while (!eof()) {
        append_encoded(f, static_cast<unsigned char>(cur()), EncodeSet::fragment);
        ++p_;
      }
      url_.fragment = std::move(f);
    }
  }

  std::string in_;
  std::size_t p_ = 0;
  Url url_;
};

}  // namespace

bool Url::special() const {
  return is_special_scheme(scheme);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string Url::pathname() const {
  if (opaque_path) return path.empty() ? std::string() : path[0];
  std::string out;
  for (const auto& segment : path) {
    // Each segment brings its own leading slash, so a trailing slash is a last segment that is
    // empty: "a" and "" give "/a/".
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::host_and_port() const {
  if (!host) return {};
  if (!port) return *host;
  return *host + ":" + std::to_string(*port);
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_and_port();
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps "web+x:/.//p" from reading back as an authority.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

bool Url::set_username(std::string_view name) {
  if (!host || host->empty() || scheme == "file") return false;
  username = encoded(name, EncodeSet::userinfo);
  return true;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound lets an escape end exactly at the last character, while a cut-off "%4" is copied
    // as it is. Decoded bytes are not looked at again, so "%2541" gives "%41".
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::optional<Url> parse(std::string_view input) {
  // Checked before anything else, so the code that follows may go byte by byte: in valid UTF-8 an
  // ASCII delimiter cannot occur inside a longer character.
  if (!valid_utf8(input)) return std::nullopt;
  // Without the cast, bytes of non-ASCII characters would be negative where char is signed, and
  // would be trimmed as well.
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  // Tabs and line breaks are dropped wherever they stand, even within the scheme or host, so the
  // Parser sees "http" when a line break splits the word.
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  return Parser(std::move(cleaned)).run();
}

}  // namespace zelto::url
