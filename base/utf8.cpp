/*
 * Decoding rests on one internal function that looks at the bytes from an offset and says how many
 * belong together and whether they are well-formed. The validity check, the lossy conversion and
 * the code-point reader advance by that count, so they agree on where a fault starts and ends. The
 * first two pass ASCII bytes without calling it. Trimming uses the strict lookup instead, so it
 * stops at a fault rather than replacing it. Encoding a code point is independent of the rest.
 */
#include "base/utf8.h"

namespace zelto::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One step through the bytes at `at`: a well-formed sequence, or the ill-formed prefix that one
// U+FFFD stands for, and whether that prefix runs into the end of the bytes.
struct Step {
  std::size_t length = 1;
  char32_t cp = 0xFFFD;
  bool ok = false;
  bool cut = false;
};

// `at` must be below `bytes.size()`, as the lead byte is read unchecked. The returned length is at
// least 1 on every path, which is what makes the callers' loops end.
Step step(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return {1, lead, true, false};
  std::size_t length = 0;
  char32_t cp = 0;
  // The range of the second byte rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F;
    // ED A0 80 would decode to U+D800, the first surrogate, so after ED the second byte may not
    // pass 9F.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so the default one-byte
    // fault is returned.
    return {};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= bytes.size()) return {k, 0xFFFD, false, true};
    const auto b = static_cast<unsigned char>(bytes[at + k]);
    // The offending byte is left out of the length and is read afresh as a possible lead: E0 A0 41
    // gives a fault of length 2, then "A".
    if (b < low || b > high) return {k, 0xFFFD, false, false};
    cp = (cp << 6) | (b & 0x3F);
    // The narrowed range applies to the second byte alone.
    low = 0x80, high = 0xBF;
  }
  return {length, cp, true, false};
}

}  // namespace

std::size_t sequence_at(std::string_view bytes, std::size_t at, char32_t& cp) {
  const Step s = step(bytes, at);
  if (!s.ok) return 0;
  cp = s.cp;
  return s.length;
}

bool is_valid(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const Step s = step(bytes, at);
    if (!s.ok) return false;
    at += s.length;
  }
  return true;
}

char32_t next_lossy(std::string_view bytes, std::size_t& at) {
  const Step s = step(bytes, at);
  at += s.length;
  return s.cp;
}

std::string lossy(std::string_view bytes, CutEnd cut) {
  std::string out;
  out.reserve(bytes.size());
  bool faulty = false;
  for (std::size_t at = 0; at < bytes.size();) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      out.push_back(bytes[at++]);
      continue;
    }
    const Step s = step(bytes, at);
    if (s.ok) {
      out.append(bytes.substr(at, s.length));
    } else {
      // A cut prefix reaches the end of the bytes, so this can be true in the last round at most.
      const bool dropped =
          s.cut && (cut == CutEnd::drop || (cut == CutEnd::drop_if_first_fault && !faulty));
      if (!dropped) out += kReplacement;
      faulty = true;
    }
    at += s.length;
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For example U+20AC takes the three-byte branch below and becomes E2 82 AC.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const std::size_t length = sequence_at(text, begin, cp);
    if (length == 0 || !is_white_space(cp)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The code point that ends just before `end`, when one does.
    std::size_t start = end;
    char32_t cp = 0;
    // Tries the last one to four bytes. The length must equal `back`, so that the sequence ends
    // exactly at `end`: for C2 85, one byte back is ill-formed, and two back gives U+0085.
    for (std::size_t back = 1; back <= 4 && back <= end - begin; ++back) {
      if (sequence_at(text, end - back, cp) == back) {
        start = end - back;
        break;
      }
    }
    if (start == end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace zelto::utf8
