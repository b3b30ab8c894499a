#pragma once
// Strict typed JSON records for the host protocol.
//
// Every protocol message is a plain C++ value (struct, enum, std::variant, std::optional,
// std::vector, std::map, std::expected) described once by a specialisation of
// `zelto::json::Describe<T>`, which can sit in any header: the described type never knows about
// JSON. From that one table the layer reads and writes the value:
//
//   template <> struct Describe<TerminalSize> {
//     static constexpr std::string_view name = "TerminalSize";
//     static constexpr auto fields = std::tuple{field("cols", &TerminalSize::cols),
//                                               field("rows", &TerminalSize::rows)};
//   };
//
// Records: `fields` lists the members in writing order. A std::optional member is optional (absent
// and null both read as none, none is written as null); `.or_default()` makes a missing key read as
// the member's current (default) value while null stays refused; `.also("old_name")` adds a second
// name that is read but never written; every other field is required. Unknown keys are skipped, a
// key given twice is refused, required fields are checked in table order.
//
// Enumerations written as strings: `names` lists the texts in the order of the enumerators (which
// must count from 0). `fallback`, when given, is the value any other string reads as (an open
// enumeration); without it the enumeration is closed.
//
// Tagged unions are std::variant<...> with `tag_key` ("type", "kind", "to") and `tags`, one per
// alternative in variant order. With `open = true` the last alternative is the catch-all an unknown
// tag reads as (usually `Unknown`). The tag may stand anywhere in the object and is written first.
// An alternative is a described record, or an empty struct when it has no fields. `index_tags` also
// takes a non-negative integer tag as the alternative's index, and `array_form` reads ["tag", field
// values...]; `kind_names` names alternatives in the length errors of that form.
//
// A record whose description sets `seq_form = true` is also read from an array of exactly its field
// values in table order; an enumeration whose description sets `object_form = true` also reads
// {"Name": null}. Both are written in their plain forms.
//
// std::expected<T, E> is the externally tagged reply value {"Ok":T} or {"Err":E}.
//
// `RawValue` is a member that takes any JSON value at all and keeps it as compact text: objects
// with their keys in byte order (a repeated key keeps its last value), every number as the reader
// holds it. It is written verbatim. As a std::optional member, null reads as none.
//
// Reading is strict: integers must be integers of the member's width (never a fraction or
// exponent), strings strings, booleans booleans. Parsing goes through nlohmann's SAX parser into a
// flat token list (which is what lets the tag stand anywhere and duplicates be seen); the typed
// reader then walks the tokens with no further allocation than the values themselves. Writing is
// compact, in table order.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace zelto::json {

// ---------------------------------------------------------------------------------------------------
// Descriptions

// Specialise for each described type. The primary template is empty: a type without a
// specialisation is only usable when it is a built-in kind of value (or an empty struct as a union
// alternative).
template <class T>
struct Describe {};

// The catch-all alternative of open unions.
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

template <class C, class M>
struct Field {
  using Class = C;
  using Member = M;
  std::string_view name;
  M C::*member;
  bool defaulted = false;
  std::string_view alias = {};

  // A missing key reads as the member's default value; null is still refused.
  constexpr Field or_default() const {
    Field f = *this;
    f.defaulted = true;
    return f;
  }
  // A second name the reader accepts for this field; the writer always uses `name`.
  constexpr Field also(std::string_view other) const {
    Field f = *this;
    f.alias = other;
    return f;
  }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
  return Field<C, M>{name, member};
}

// Any one JSON value, kept as its compact text (see above). The default is JSON's null.
struct RawValue {
  std::string text = "null";
  friend bool operator==(const RawValue&, const RawValue&) = default;
};

// ---------------------------------------------------------------------------------------------------
// Parsed form: a flat list of tokens, strings kept in one arena.

enum class Tok : std::uint8_t {
  null,
  boolean,
  negative,  // a negative integer (int64)
  unsigned_int,
  floating,
  string,
  key,
  begin_object,
  end_object,
  begin_array,
  end_array,
};

struct Token {
  Tok kind;
  // begin_object / begin_array: index of the matching end token; string / key: byte length;
  // boolean: the value.
  std::uint32_t n;
  union {
    std::uint64_t u;
    std::int64_t i;
    double d;
    std::uint64_t off;  // string / key: offset in the arena
  };
};

struct Document {
  std::vector<Token> tokens;
  std::string arena;
  void clear() {
    tokens.clear();
    arena.clear();
  }
};

// Nesting deeper than this is refused, so hostile input cannot make the reader's memory or stack
// grow without bound.
inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON value (only white space may follow it) into `doc`. The error is the parser's
// text.
std::expected<void, std::string> tokenize(std::string_view text, Document& doc);

// ---------------------------------------------------------------------------------------------------
// Reader over tokens

class Reader {
 public:
  explicit Reader(const Document& doc) : toks_(doc.tokens.data()), arena_(doc.arena.data()) {}

  const Token& cur() const { return toks_[pos_]; }
  const Token& at(std::size_t i) const { return toks_[i]; }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t p) { pos_ = p; }
  void next() { ++pos_; }
  // Moves past the value at the current position, whatever it is.
  void skip() {
    const Token& t = toks_[pos_];
    pos_ = (t.kind == Tok::begin_object || t.kind == Tok::begin_array) ? t.n + 1 : pos_ + 1;
  }
  std::string_view text(const Token& t) const { return {arena_ + t.off, t.n}; }

  // Records the first failure only; always returns false so callers can `return r.fail(...)`.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool invalid_type(std::string_view expected);
  bool invalid_value(std::string_view expected);
  const std::string& error() const { return error_; }
  std::string take_error() { return std::move(error_); }

 private:
  const Token* toks_;
  const char* arena_;
  std::size_t pos_ = 0;
  std::string error_;
};

// How the value at a token is named in error texts: "null", "integer `5`", "string \"x\"", "map",
// ...
std::string describe_token(const Reader& r, const Token& t);
// "unknown variant `x`, expected one of `a`, `b`"
std::string unknown_variant(std::string_view got, const std::string_view* names, std::size_t count);

// ---------------------------------------------------------------------------------------------------
// Writer

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void raw(std::string_view s) { out_.append(s); }
  void raw(char c) { out_.push_back(c); }
  void null() { out_.append("null"); }
  void boolean(bool b) { out_.append(b ? "true" : "false"); }
  void string(std::string_view s);
  void floating(double d);
  template <std::integral I>
  void integer(I v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
  }
  // `"name":` preceded by a comma unless it is the first member.
  void key(std::string_view name, bool& first) {
    if (!first) out_.push_back(',');
    first = false;
    out_.push_back('"');
    out_.append(name);  // field names never need escaping
    out_.append("\":");
  }
  std::string& out() { return out_; }

 private:
  std::string& out_;
};

// Reads the value at the current position, whatever it is, into `out` as compact text.
bool read_raw_value(Reader& r, RawValue& out);

// ---------------------------------------------------------------------------------------------------
// Traits

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct is_string_map<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};
template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};

template <class T>
concept record = requires {
  Describe<T>::fields;
};
template <class T>
concept string_enum = std::is_enum_v<T> && requires {
  Describe<T>::names;
};
template <class T>
concept tagged_union = is_variant<T>::value && requires {
  Describe<T>::tags;
  Describe<T>::tag_key;
};

template <class T>
constexpr std::string_view type_name() {
  if constexpr (requires { Describe<T>::name; }) {
    return Describe<T>::name;
  } else {
    return "record";
  }
}

template <class F>
constexpr bool field_required(const F& f) {
  return !is_optional<typename F::Member>::value && !f.defaulted;
}

// Forward declarations: the readers and writers call each other recursively.
template <class T>
bool read_value(Reader& r, T& out);
template <class T>
void write_value(Writer& w, const T& v);

// ---------------------------------------------------------------------------------------------------
// Scalars

template <std::integral I>
constexpr std::string_view int_name() {
  if constexpr (std::is_unsigned_v<I>) {
    if constexpr (sizeof(I) == 1) return "u8";
    if constexpr (sizeof(I) == 2) return "u16";
    if constexpr (sizeof(I) == 4) return "u32";
    if constexpr (sizeof(I) == 8) return "u64";
  } else {
    if constexpr (sizeof(I) == 1) return "i8";
    if constexpr (sizeof(I) == 2) return "i16";
    if constexpr (sizeof(I) == 4) return "i32";
    if constexpr (sizeof(I) == 8) return "i64";
  }
}

template <std::integral I>
bool read_integer(Reader& r, I& out) {
  const Token& t = r.cur();
  if (t.kind == Tok::unsigned_int) {
    if (t.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      return r.invalid_value(int_name<I>());
    }
    out = static_cast<I>(t.u);
  } else if (t.kind == Tok::negative) {
    if constexpr (std::is_unsigned_v<I>) {
      return r.invalid_value(int_name<I>());
    } else {
      if (t.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
        return r.invalid_value(int_name<I>());
      }
      out = static_cast<I>(t.i);
    }
  } else {
    return r.invalid_type(int_name<I>());
  }
  r.next();
  return true;
}

template <string_enum E>
bool read_enum(Reader& r, E& out) {
  using D = Describe<E>;
  const Token& t = r.cur();
  if constexpr (requires { requires D::object_form; }) {
    // {"Name": null}: the name as the only key of an object, with nothing in it.
    if (t.kind == Tok::begin_object) {
      const std::size_t end = t.n;
      if (end != r.pos() + 3) return r.invalid_value("map with a single key");
      r.next();
      const Token& key = r.cur();
      r.next();
      if (r.cur().kind != Tok::null) return r.invalid_type("unit variant");
      std::string_view s = r.text(key);
      for (std::size_t i = 0; i < D::names.size(); ++i) {
        if (D::names[i] == s) {
          out = static_cast<E>(i);
          r.seek(end + 1);
          return true;
        }
      }
      return r.fail(unknown_variant(s, D::names.data(), D::names.size()));
    }
  }
  if (t.kind != Tok::string) {
    if constexpr (requires { D::name; }) {
      return r.invalid_type(std::string("enum ") + std::string(D::name));
    } else {
      return r.invalid_type("a string");
    }
  }
  std::string_view s = r.text(t);
  for (std::size_t i = 0; i < D::names.size(); ++i) {
    if (D::names[i] == s) {
      out = static_cast<E>(i);
      r.next();
      return true;
    }
  }
  if constexpr (requires { D::fallback; }) {
    out = D::fallback;
    r.next();
    return true;
  } else {
    return r.fail(unknown_variant(s, D::names.data(), D::names.size()));
  }
}

template <string_enum E>
void write_enum(Writer& w, E v) {
  using D = Describe<E>;
  auto i = static_cast<std::size_t>(v);
  if (i < D::names.size()) {
    w.string(D::names[i]);
  } else if constexpr (requires { D::fallback; }) {
    w.string(D::names[static_cast<std::size_t>(D::fallback)]);
  } else {
    w.string(D::names[0]);
  }
}

// ---------------------------------------------------------------------------------------------------
// Records

template <class T,
          std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::fields)>>>
constexpr std::size_t field_count() {
  return N;
}

template <class T, class F>
bool read_field(Reader& r, T& v, const F& f) {
  auto& m = v.*(f.member);
  using M = typename F::Member;
  if constexpr (is_optional<M>::value) {
    if (r.cur().kind == Tok::null) {
      m.reset();
      r.next();
      return true;
    }
    m.emplace();
    return read_value(r, *m);
  } else {
    return read_value(r, m);
  }
}

// Index of the field named `key` (own name or alias), or -1.
template <class T, std::size_t... I>
int find_field(std::string_view key, std::index_sequence<I...>) {
  constexpr auto& fs = Describe<T>::fields;
  int found = -1;
  (void)((key == std::get<I>(fs).name ||
                  (!std::get<I>(fs).alias.empty() && key == std::get<I>(fs).alias)
              ? (found = static_cast<int>(I), true)
              : false) ||
         ...);
  return found;
}

template <class T, std::size_t... I>
bool read_field_at(Reader& r, T& v, int idx, std::index_sequence<I...>) {
  constexpr auto& fs = Describe<T>::fields;
  bool ok = false;
  (void)((idx == static_cast<int>(I) ? (ok = read_field(r, v, std::get<I>(fs)), true) : false) ||
         ...);
  return ok;
}

template <class T, std::size_t... I>
std::string_view field_name_at(int idx, std::index_sequence<I...>) {
  constexpr auto& fs = Describe<T>::fields;
  std::string_view name;
  (void)((idx == static_cast<int>(I) ? (name = std::get<I>(fs).name, true) : false) || ...);
  return name;
}

template <class T, std::size_t... I>
bool check_required(Reader& r, std::uint64_t seen, std::index_sequence<I...>) {
  constexpr auto& fs = Describe<T>::fields;
  return ((!field_required(std::get<I>(fs)) || (seen >> I & 1u) ||
           r.fail("missing field `" + std::string(std::get<I>(fs).name) + "`")) &&
          ...);
}

// Reads the members of the object at the current position into `v`, skipping `skip_key` (the tag of
// an enclosing union). The current token must be begin_object.
template <class T>
bool read_record_members(Reader& r, T& v, std::string_view skip_key) {
  constexpr std::size_t N = field_count<T>();
  static_assert(N <= 64, "a record has at most 64 fields");
  using Seq = std::make_index_sequence<N>;
  const std::size_t end = r.cur().n;
  r.next();
  std::uint64_t seen = 0;
  while (r.pos() < end) {
    std::string_view key = r.text(r.cur());
    r.next();
    if (!skip_key.empty() && key == skip_key) {
      r.skip();
      continue;
    }
    int idx = find_field<T>(key, Seq{});
    if (idx < 0) {
      r.skip();
      continue;
    }
    if (seen >> idx & 1u) {
      return r.fail("duplicate field `" + std::string(field_name_at<T>(idx, Seq{})) + "`");
    }
    seen |= std::uint64_t{1} << idx;
    if (!read_field_at(r, v, idx, Seq{})) return false;
  }
  r.seek(end + 1);
  return check_required<T>(r, seen, Seq{});
}

// [v1, v2, ...]: one value per field in table order, exactly as many as there are fields.
template <class T, std::size_t... I>
bool read_record_seq(Reader& r, T& v, std::index_sequence<I...>) {
  constexpr auto& fs = Describe<T>::fields;
  constexpr std::size_t N = sizeof...(I);
  const std::size_t end = r.cur().n;
  std::size_t count = 0;
  for (std::size_t p = r.pos() + 1; p < end; ++count) {
    const Token& t = r.at(p);
    p = (t.kind == Tok::begin_object || t.kind == Tok::begin_array) ? t.n + 1 : p + 1;
  }
  if (count < N) {
    return r.fail("invalid length " + std::to_string(count) + ", expected struct " +
                  std::string(type_name<T>()) + " with " + std::to_string(N) + " elements");
  }
  if (count > N) {
    return r.fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
  }
  r.next();
  if (!(read_field(r, v, std::get<I>(fs)) && ...)) return false;
  r.seek(end + 1);
  return true;
}

template <record T>
bool read_record(Reader& r, T& v) {
  if constexpr (requires { requires Describe<T>::seq_form; }) {
    if (r.cur().kind == Tok::begin_array) {
      return read_record_seq(r, v, std::make_index_sequence<field_count<T>()>{});
    }
  }
  if (r.cur().kind != Tok::begin_object) {
    return r.invalid_type(std::string("struct ") + std::string(type_name<T>()));
  }
  return read_record_members(r, v, {});
}

template <class T>
void write_record_members(Writer& w, const T& v, bool first) {
  std::apply(
      [&](const auto&... f) { ((w.key(f.name, first), write_value(w, v.*(f.member))), ...); },
      Describe<T>::fields);
}

// ---------------------------------------------------------------------------------------------------
// Tagged unions

template <class V, std::size_t I>
bool read_alternative(Reader& r, V& v, std::string_view tag_key) {
  using A = std::variant_alternative_t<I, V>;
  A& a = v.template emplace<I>();
  if constexpr (record<A>) {
    return read_record_members(r, a, tag_key);
  } else {
    static_assert(std::is_empty_v<A>,
                  "a union alternative is a described record or an empty struct");
    r.skip();
    return true;
  }
}

template <class V, std::size_t I>
bool read_alternative_seq(Reader& r, V& v, std::size_t count) {
  using A = std::variant_alternative_t<I, V>;
  A& a = v.template emplace<I>();
  if constexpr (record<A>) {
    constexpr std::size_t N = field_count<A>();
    if (count != N) {
      std::string expect = "struct variant " + std::string(Describe<V>::name) +
                           "::" + std::string(Describe<V>::kind_names[I]) + " with " +
                           std::to_string(N) + (N == 1 ? " element" : " elements");
      return r.fail("invalid length " + std::to_string(count) + ", expected " + expect);
    }
    return std::apply([&](const auto&... f) { return (read_field(r, a, f) && ...); },
                      Describe<A>::fields);
  } else {
    for (std::size_t i = 0; i < count; ++i) r.skip();
    return true;
  }
}

template <class V>
constexpr std::size_t alternative_count = std::variant_size_v<V>;

// Turns the tag token at the current position into an alternative index.
template <class V>
bool read_tag(Reader& r, std::size_t& index) {
  using D = Describe<V>;
  constexpr std::size_t N = alternative_count<V>;
  static_assert(D::tags.size() == N, "one tag per alternative");
  constexpr bool open = requires {
    requires D::open;
  };
  const Token& t = r.cur();
  if (t.kind == Tok::string) {
    std::string_view s = r.text(t);
    constexpr std::size_t named = open ? N - 1 : N;
    for (std::size_t i = 0; i < named; ++i) {
      if (D::tags[i] == s) {
        index = i;
        r.next();
        return true;
      }
    }
    if constexpr (open) {
      index = N - 1;
      r.next();
      return true;
    } else {
      return r.fail(unknown_variant(s, D::tags.data(), N));
    }
  }
  if constexpr (requires { requires D::index_tags; }) {
    if (t.kind == Tok::unsigned_int) {
      constexpr std::size_t named = open ? N - 1 : N;
      if (t.u < named) {
        index = static_cast<std::size_t>(t.u);
      } else if constexpr (open) {
        index = N - 1;
      } else {
        return r.invalid_value("variant index");
      }
      r.next();
      return true;
    }
  }
  return r.invalid_type("variant identifier");
}

template <class V, std::size_t... I>
bool read_union_at(Reader& r, V& v, std::size_t index, std::string_view key,
                   std::index_sequence<I...>) {
  using Fn = bool (*)(Reader&, V&, std::string_view);
  static constexpr Fn table[] = {&read_alternative<V, I>...};
  return table[index](r, v, key);
}

template <class V, std::size_t... I>
bool read_union_seq_at(Reader& r, V& v, std::size_t index, std::size_t count,
                       std::index_sequence<I...>) {
  using Fn = bool (*)(Reader&, V&, std::size_t);
  static constexpr Fn table[] = {&read_alternative_seq<V, I>...};
  return table[index](r, v, count);
}

template <tagged_union V>
bool read_union(Reader& r, V& v) {
  using D = Describe<V>;
  using Seq = std::make_index_sequence<alternative_count<V>>;
  const Token& open_tok = r.cur();
  if constexpr (requires { requires D::array_form; }) {
    if (open_tok.kind == Tok::begin_array) {
      const std::size_t end = open_tok.n;
      r.next();
      if (r.pos() == end) return r.fail("missing field `" + std::string(D::tag_key) + "`");
      std::size_t index = 0;
      if (!read_tag<V>(r, index)) return false;
      std::size_t count = 0;
      for (std::size_t p = r.pos(); p < end; ++count) {
        const Token& t = r.at(p);
        p = (t.kind == Tok::begin_object || t.kind == Tok::begin_array) ? t.n + 1 : p + 1;
      }
      if (!read_union_seq_at(r, v, index, count, Seq{})) return false;
      r.seek(end + 1);
      return true;
    }
  }
  if (open_tok.kind != Tok::begin_object) {
    std::string expect;
    if constexpr (requires { D::name; }) {
      expect = "internally tagged enum " + std::string(D::name);
    } else {
      expect = "a map";
    }
    return r.invalid_type(expect);
  }
  // Find the tag wherever it stands.
  const std::size_t start = r.pos();
  const std::size_t end = open_tok.n;
  std::size_t tag_pos = 0;
  r.next();
  while (r.pos() < end) {
    std::string_view key = r.text(r.cur());
    r.next();
    if (key == D::tag_key) {
      if (tag_pos != 0) return r.fail("duplicate field `" + std::string(D::tag_key) + "`");
      tag_pos = r.pos();
    }
    r.skip();
  }
  if (tag_pos == 0) return r.fail("missing field `" + std::string(D::tag_key) + "`");
  r.seek(tag_pos);
  std::size_t index = 0;
  if (!read_tag<V>(r, index)) return false;
  r.seek(start);
  return read_union_at(r, v, index, D::tag_key, Seq{});
}

template <tagged_union V>
void write_union(Writer& w, const V& v) {
  using D = Describe<V>;
  std::visit(
      [&](const auto& a) {
        using A = std::remove_cvref_t<decltype(a)>;
        w.raw("{\"");
        w.raw(D::tag_key);
        w.raw("\":");
        w.string(D::tags[v.index()]);
        if constexpr (record<A>) write_record_members(w, a, false);
        w.raw('}');
      },
      v);
}

// ---------------------------------------------------------------------------------------------------
// Reply value: {"Ok": T} or {"Err": E}

template <class T, class E>
bool read_expected(Reader& r, std::expected<T, E>& out) {
  const Token& t = r.cur();
  if (t.kind != Tok::begin_object) return r.invalid_type("a map with the single key `Ok` or `Err`");
  const std::size_t end = t.n;
  r.next();
  if (r.pos() == end) return r.invalid_value("a map with the single key `Ok` or `Err`");
  std::string_view key = r.text(r.cur());
  r.next();
  if (key == "Ok") {
    T value{};
    if (!read_value(r, value)) return false;
    out = std::move(value);
  } else if (key == "Err") {
    E error{};
    if (!read_value(r, error)) return false;
    out = std::unexpected(std::move(error));
  } else {
    static constexpr std::string_view names[] = {"Ok", "Err"};
    return r.fail(unknown_variant(key, names, 2));
  }
  if (r.pos() != end) return r.fail("invalid type: map, expected a map with a single key");
  r.seek(end + 1);
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Dispatch

template <class T>
bool read_value(Reader& r, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    const Token& t = r.cur();
    if (t.kind != Tok::boolean) return r.invalid_type("a boolean");
    out = t.n != 0;
    r.next();
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer(r, out);
  } else if constexpr (std::is_same_v<T, double>) {
    const Token& t = r.cur();
    if (t.kind == Tok::floating) {
      out = t.d;
    } else if (t.kind == Tok::unsigned_int) {
      out = static_cast<double>(t.u);
    } else if (t.kind == Tok::negative) {
      out = static_cast<double>(t.i);
    } else {
      return r.invalid_type("f64");
    }
    r.next();
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    const Token& t = r.cur();
    if (t.kind != Tok::string) return r.invalid_type("a string");
    out.assign(r.text(t));
    r.next();
    return true;
  } else if constexpr (std::is_same_v<T, RawValue>) {
    return read_raw_value(r, out);
  } else if constexpr (is_optional<T>::value) {
    if (r.cur().kind == Tok::null) {
      out.reset();
      r.next();
      return true;
    }
    out.emplace();
    return read_value(r, *out);
  } else if constexpr (is_vector<T>::value) {
    const Token& t = r.cur();
    if (t.kind != Tok::begin_array) return r.invalid_type("a sequence");
    const std::size_t end = t.n;
    r.next();
    out.clear();
    while (r.pos() < end) {
      if (!read_value(r, out.emplace_back())) return false;
    }
    r.seek(end + 1);
    return true;
  } else if constexpr (is_string_map<T>::value) {
    const Token& t = r.cur();
    if (t.kind != Tok::begin_object) return r.invalid_type("a map");
    const std::size_t end = t.n;
    r.next();
    out.clear();
    while (r.pos() < end) {
      std::string key(r.text(r.cur()));
      r.next();
      typename T::mapped_type value{};
      if (!read_value(r, value)) return false;
      out.insert_or_assign(std::move(key),
                           std::move(value));  // a repeated key keeps its last value
    }
    r.seek(end + 1);
    return true;
  } else if constexpr (is_expected<T>::value) {
    return read_expected(r, out);
  } else if constexpr (string_enum<T>) {
    return read_enum(r, out);
  } else if constexpr (tagged_union<T>) {
    return read_union(r, out);
  } else if constexpr (record<T>) {
    return read_record(r, out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON description for this type");
  }
}

template <class T>
void write_value(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.integer(v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.floating(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, RawValue>) {
    w.raw(v.text);
  } else if constexpr (is_optional<T>::value) {
    if (v) {
      write_value(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (is_vector<T>::value) {
    w.raw('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) w.raw(',');
      first = false;
      write_value(w, e);
    }
    w.raw(']');
  } else if constexpr (is_string_map<T>::value) {
    // Sorted keys, so that the same map is always written the same way.
    std::vector<const typename T::value_type*> entries;
    entries.reserve(v.size());
    for (const auto& e : v) entries.push_back(&e);
    if constexpr (!std::is_same_v<T, std::map<std::string, typename T::mapped_type>>) {
      std::sort(entries.begin(), entries.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
    }
    w.raw('{');
    bool first = true;
    for (const auto* e : entries) {
      if (!first) w.raw(',');
      first = false;
      w.string(e->first);
      w.raw(':');
      write_value(w, e->second);
    }
    w.raw('}');
  } else if constexpr (is_expected<T>::value) {
    if (v) {
      w.raw("{\"Ok\":");
      write_value(w, *v);
    } else {
      w.raw("{\"Err\":");
      write_value(w, v.error());
    }
    w.raw('}');
  } else if constexpr (string_enum<T>) {
    write_enum(w, v);
  } else if constexpr (tagged_union<T>) {
    write_union(w, v);
  } else if constexpr (record<T>) {
    w.raw('{');
    write_record_members(w, v, true);
    w.raw('}');
  } else {
    static_assert(sizeof(T) == 0, "no JSON description for this type");
  }
}

// ---------------------------------------------------------------------------------------------------
// Entry points

// The document of the calling thread, reused so that steady reading allocates only the values.
Document& thread_document();

// Reads a whole JSON text as a T. The error is the reader's text ("missing field `rows`", ...).
template <class T>
std::expected<T, std::string> read(std::string_view text) {
  Document& doc = thread_document();
  doc.clear();
  if (auto ok = tokenize(text, doc); !ok) return std::unexpected(std::move(ok.error()));
  Reader r(doc);
  T value{};
  if (!read_value(r, value)) return std::unexpected(r.take_error());
  return value;
}

// Appends the compact JSON form of `v` to `out`.
template <class T>
void write(std::string& out, const T& v) {
  Writer w(out);
  write_value(w, v);
}

template <class T>
std::string to_json(const T& v) {
  std::string out;
  write(out, v);
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Debug form texts used in log lines: a quoted string with \" \\ \n \r \t \0 and \u{XX} escapes,
// Some(x) / None for optional values.

std::string debug_quoted(std::string_view s);

template <class T>
std::string debug_optional(const std::optional<T>& v) {
  if (!v) return "None";
  if constexpr (std::is_same_v<T, std::string>) {
    return "Some(" + debug_quoted(*v) + ")";
  } else {
    return "Some(" + std::to_string(*v) + ")";
  }
}

}  // namespace zelto::json
