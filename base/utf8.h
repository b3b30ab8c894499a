#pragma once
// UTF-8 as it comes from outside (files, pipes, paths, queries, environment variables): checking
// it, stepping through it code point by code point, and making text of any bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace zelto::utf8 {

// The length of the well-formed sequence at `at`, its code point in `cp`; 0 when the bytes there
// are ill-formed or cut off by the end (overlong forms, surrogates and anything above U+10FFFF
// are ill-formed).
std::size_t sequence_at(std::string_view bytes, std::size_t at, char32_t& cp);

bool is_valid(std::string_view bytes);

// The code point at `at`, moving `at` past it. An ill-formed sequence reads as one U+FFFD for its
// longest prefix that could start a well-formed one (at least one byte), as `lossy` counts them.
char32_t next_lossy(std::string_view bytes, std::size_t& at);

// What becomes of a sequence that the end of the bytes cuts off.
enum class CutEnd {
  replace,              // one U+FFFD, like any other ill-formed sequence
  drop,                 // dropped: the bytes were cut at a limit inside a character
  drop_if_first_fault,  // dropped when nothing before it is ill-formed, else replaced
};

// The bytes as text: each ill-formed sequence becomes one U+FFFD (the longest prefix that could
// start a well-formed sequence, at least one byte: the replacement the Unicode standard
// recommends).
std::string lossy(std::string_view bytes, CutEnd cut = CutEnd::replace);

// Appends the code point's encoding.
void append(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// The text without white space at either end. Bytes that are not well-formed are never taken for
// white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace zelto::utf8
