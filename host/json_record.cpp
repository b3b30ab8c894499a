/*
 * Turns JSON text into a flat list of tokens and turns tokens or values back into JSON text and
 * error wording. `tokenize` lets nlohmann's SAX parser drive `Tokenizer`, which appends tokens and
 * decoded string bytes to a `Document`; a `Reader` then moves over those tokens by index.
 * `read_raw_value` walks one value through `write_raw` and re-emits it with `Writer`, so the
 * result is a normalised form and not the source bytes: `1e2` comes out as `100.0`.
 * `describe_token` supplies the "found" half of the reader's type and value errors.
 */
#include "host/json_record.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace zelto::json {

namespace {

// Records nlohmann's SAX events as tokens. Each begin token learns the index of its end token, so
// the typed reader can step over any value in one move.
class Tokenizer {
 public:
  using json_t = nlohmann::json;
  explicit Tokenizer(Document& doc) : doc_(doc) {}

  bool null() { return push(Tok::null, 0); }
  bool boolean(bool v) { return push(Tok::boolean, v ? 1 : 0); }
  // The kind follows the value's sign, so `-0`, which the parser reports as a signed zero, is
  // recorded as `unsigned_int`.
  bool number_integer(json_t::number_integer_t v) {
    Token& t = add(v < 0 ? Tok::negative : Tok::unsigned_int, 0);
    t.i = v;
    return true;
  }
  bool number_unsigned(json_t::number_unsigned_t v) {
    Token& t = add(Tok::unsigned_int, 0);
    t.u = v;
    return true;
  }
  // Integers too large for 64 bits also arrive here, as the nearest double; the source spelling is
  // dropped.
  bool number_float(json_t::number_float_t v, const json_t::string_t&) {
    Token& t = add(Tok::floating, 0);
    t.d = v;
    return true;
  }
  bool string(json_t::string_t& s) { return text(Tok::string, s); }
  bool key(json_t::string_t& s) { return text(Tok::key, s); }
  bool binary(json_t::binary_t&) { return false; }  // never produced by the JSON parser
  bool start_object(std::size_t) { return open(Tok::begin_object); }
  bool end_object() { return close(Tok::end_object); }
  bool start_array(std::size_t) { return open(Tok::begin_array); }
  bool end_array() { return close(Tok::end_array); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix: the rest is the sentence.
    std::string_view what = ex.what();
    if (auto p = what.find("] "); !what.empty() && what.front() == '[' && p != what.npos) {
      what.remove_prefix(p + 2);
    }
    error_.assign(what);
    return false;
  }

  std::string& error() { return error_; }

 private:
  // The reference returned is good only until the next `add`, which may move the token array.
  Token& add(Tok kind, std::uint32_t n) {
    Token& t = doc_.tokens.emplace_back();
    t.kind = kind;
    t.n = n;
    t.u = 0;
    return t;
  }
  bool push(Tok kind, std::uint32_t n) {
    add(kind, n);
    return true;
  }
  // `n` is the length in bytes after unescaping, and `off` is the arena size before the append. An
  // offset survives the arena's growth where a pointer would not.
  bool text(Tok kind, const std::string& s) {
    Token& t = add(kind, static_cast<std::uint32_t>(s.size()));
    t.off = doc_.arena.size();
    doc_.arena.append(s);
    return true;
  }
  bool open(Tok kind) {
    if (open_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    // Taken before `add`, the token count is the index the begin token is about to get.
    open_.push_back(static_cast<std::uint32_t>(doc_.tokens.size()));
    add(kind, 0);
    return true;
  }
  bool close(Tok kind) {
    // Here the count is the index of the end token added below. For `[1,[2]]` the tokens are 0
    // `[`, 1 `1`, 2 `[`, 3 `2`, 4 `]`, 5 `]`, so token 2 gets n = 4 and token 0 gets n = 5.
    doc_.tokens[open_.back()].n = static_cast<std::uint32_t>(doc_.tokens.size());
    open_.pop_back();
    add(kind, 0);
    return true;
  }

  Document& doc_;
  // Indexes of the begin tokens still waiting for their end, innermost last; the size is the
  // current nesting depth.
  std::vector<std::uint32_t> open_;
  std::string error_;
};

// Expects a finite value. `to_chars` gives the shortest text that reads back to the same double,
// at most 24 characters, so the buffer suffices: 1.0 gives `1` and becomes `1.0`, while `1e+20`
// already has an `e` and stays.
void format_float(std::string& out, double d) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  out.append(s);
  // Keep a float recognisable as one when read back.
  if (s.find_first_of(".eE") == s.npos) out.append(".0");
}

}  // namespace

// Appends to `doc` without emptying it, and on failure leaves in it the tokens recorded before the
// error.
std::expected<void, std::string> tokenize(std::string_view text, Document& doc) {
  Tokenizer handler(doc);
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // Strict parsing refuses anything but white space after the value, and comments count as errors.
  bool ok = nlohmann::json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    std::string err = std::move(handler.error());
    if (err.empty()) err = "the JSON text could not be read";
    return std::unexpected(std::move(err));
  }
  return {};
}

// Repeated calls on one thread return the same document, so reusing it while a `Reader` still
// walks it would change the tokens under that reader.
Document& thread_document() {
  thread_local Document doc;
  // A very large message should not pin its buffers for the life of the thread.
  if (doc.tokens.capacity() > (1u << 20)) doc.tokens = {};
  if (doc.arena.capacity() > (16u << 20)) doc.arena = {};
  return doc;
}

std::string describe_token(const Reader& r, const Token& t) {
  switch (t.kind) {
    case Tok::null:
      return "null";
    case Tok::boolean:
      return t.n ? "boolean `true`" : "boolean `false`";
    case Tok::negative:
      return fmt::format("integer `{}`", t.i);
    case Tok::unsigned_int:
      return fmt::format("integer `{}`", t.u);
    case Tok::floating: {
      std::string s = "floating point `";
      format_float(s, t.d);
      s.push_back('`');
      return s;
    }
    case Tok::string:
    case Tok::key: {
      std::string s;
      Writer w(s);
      // Written through `Writer`, so quotes and control characters in the input appear escaped in
      // the message.
      w.string(r.text(t));
      return "string " + s;
    }
    case Tok::begin_object:
    case Tok::end_object:
      return "map";
    case Tok::begin_array:
    case Tok::end_array:
      return "sequence";
  }
  return "value";
}

namespace {

// Writes the value at `pos` compactly and gives the position after it. Depth is bounded by the
// tokenizer, so the recursion is too.
std::size_t write_raw(const Reader& r, std::size_t pos, Writer& w) {
  const Token& t = r.at(pos);
  switch (t.kind) {
    case Tok::null:
      w.null();
      break;
    case Tok::boolean:
      w.boolean(t.n != 0);
      break;
    case Tok::negative:
      w.integer(t.i);
      break;
    case Tok::unsigned_int:
      w.integer(t.u);
      break;
    case Tok::floating:
      w.floating(t.d);
      break;
    case Tok::string:
    case Tok::key:
      w.string(r.text(t));
      break;
    case Tok::begin_array: {
      w.raw('[');
      for (std::size_t p = pos + 1; p < t.n;) {
        if (p != pos + 1) w.raw(',');
        p = write_raw(r, p, w);
      }
      w.raw(']');
      return t.n + 1;
    }
    case Tok::begin_object: {
      struct Member {
        std::string_view key;
        std::size_t value;
      };
      std::vector<Member> members;
      // Keys and values alternate, so `p` stands on a key each time round. A scalar value takes
      // one token, hence `p + 2`; a container is stepped over by way of its end index.
      for (std::size_t p = pos + 1; p < t.n;) {
        members.push_back({r.text(r.at(p)), p + 1});
        const Token& v = r.at(p + 1);
        p = (v.kind == Tok::begin_object || v.kind == Tok::begin_array) ? v.n + 1 : p + 2;
      }
      // Byte order of the keys; of a repeated key the last one given stays.
      std::stable_sort(members.begin(), members.end(),
                       [](const Member& a, const Member& b) { return a.key < b.key; });
      w.raw('{');
      bool first = true;
      for (std::size_t i = 0; i < members.size(); ++i) {
        // The stable sort keeps equal keys in input order, so skipping an entry whose successor
        // has the same key leaves the last one: `{"b":1,"a":2,"a":3}` becomes `{"a":3,"b":1}`.
        if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
        if (!first) w.raw(',');
        first = false;
        w.string(members[i].key);
        w.raw(':');
        write_raw(r, members[i].value, w);
      }
      w.raw('}');
      return t.n + 1;
    }
    case Tok::end_object:
    case Tok::end_array:
      break;  // never at a value's position
  }
  return pos + 1;
}

}  // namespace

bool read_raw_value(Reader& r, RawValue& out) {
  out.text.clear();
  Writer w(out.text);
  // `write_raw` only reads the tokens; the seek is what moves the reader past the value.
  r.seek(write_raw(r, r.pos(), w));
  return true;
}

// Describes the token the reader stands on, so it must be called before moving past the offending
// value.
bool Reader::invalid_type(std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe_token(*this, cur()), expected));
}

bool Reader::invalid_value(std::string_view expected) {
  return fail(
      fmt::format("invalid value: {}, expected {}", describe_token(*this, cur()), expected));
}

std::string unknown_variant(std::string_view got, const std::string_view* names,
                            std::size_t count) {
  std::string s = fmt::format("unknown variant `{}`, expected ", got);
  if (count == 0) {
    s += "nothing";
  } else if (count == 1) {
    s += fmt::format("`{}`", names[0]);
  } else if (count == 2) {
    s += fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    s += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i) s += ", ";
      s += fmt::format("`{}`", names[i]);
    }
  }
  return s;
}

// Unescaped stretches are copied whole. For `a"b`, the quote at index 1 flushes `a`, sets `run` to
// 2 and adds its escape; the append after the loop writes `b`.
void Writer::string(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t run = 0;  // start of the pending stretch that needs no escaping
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, because with a signed `char` the bytes of UTF-8 sequences would be negative and
    // pass for control characters.
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out_.append("\\\"");
        break;
      case '\\':
        out_.append("\\\\");
        break;
      case '\b':
        out_.append("\\b");
        break;
      case '\f':
        out_.append("\\f");
        break;
      case '\n':
        out_.append("\\n");
        break;
      case '\r':
        out_.append("\\r");
        break;
      case '\t':
        out_.append("\\t");
        break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out_.append(esc, 6);
      }
    }
  }
  out_.append(s.data() + run, s.size() - run);
  out_.push_back('"');
}

void Writer::floating(double d) {
  if (!std::isfinite(d)) {
    null();  // JSON has no form for these; a reader refuses the null
    return;
  }
  format_float(out_, d);
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace zelto::json
