#pragma once
// A call's arguments as one record, and arguments read by the record layer's strict readers.
//
// A command describes its arguments as a record of the record layer, a struct whose `fields` name
// the key of each argument and the member it fills (json::field), and reads them with `read_args`:
// each field in table order, a required member as CommandCall::arg reads it and an std::optional
// one (or one marked `.or_default()`) as optional_arg, so that the first missing or ill-typed
// argument rejects the call with the text the front end knows.
//
// A strict record argument is read as the host protocol reads it (unknown keys skipped, required
// fields checked, integers without fraction or exponent), and an argument in whose text a key was
// written twice is refused.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/expected.h"
#include "host/json_record.h"
#include "host/wire_records.h"
#include "src/dispatcher/dispatcher.h"

namespace zelto::commands {

namespace detail {

template <class T, class F>
std::expected<void, app::Json> read_arg_field(const app::CommandCall& call, T& out, const F& f) {
  using M = typename F::Member;
  auto& member = out.*(f.member);
  if constexpr (json::is_optional<M>::value) {
    ZELTO_TRY(value, call.optional_arg<typename M::value_type>(f.name));
    member = std::move(value);
  } else if (f.defaulted) {
    ZELTO_TRY(value, call.optional_arg<M>(f.name));
    if (value) member = std::move(*value);
  } else {
    ZELTO_TRY(value, call.arg<M>(f.name));
    member = std::move(value);
  }
  return {};
}

}  // namespace detail

// The call's arguments as the record T, or the rejection of the first argument that fails.
template <class T>
std::expected<T, app::Json> read_args(const app::CommandCall& call) {
  T out{};
  std::expected<void, app::Json> read;
  std::apply([&](const auto&... f) { ((read = detail::read_arg_field(call, out, f)) && ...); },
             json::Describe<T>::fields);
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

template <class T>
struct StrictRecordArg {
  static constexpr bool refuses_repeated_keys = true;
  static std::expected<T, std::string> take(const app::Json& v) { return json::read<T>(v.dump()); }
};

}  // namespace zelto::commands

namespace zelto::json {
// An arguments record describes itself.
template <class T>
requires requires {
  T::fields;
}
struct Describe<T> {
  static constexpr auto& fields = T::fields;
};
}  // namespace zelto::json

namespace zelto::app {
template <>
struct ArgType<std::vector<host::OfferedProfile>>
    : commands::StrictRecordArg<std::vector<host::OfferedProfile>> {};
template <>
struct ArgType<std::vector<host::IntegrationFile>>
    : commands::StrictRecordArg<std::vector<host::IntegrationFile>> {};
template <>
struct ArgType<host::SessionPlacement> : commands::StrictRecordArg<host::SessionPlacement> {};
}  // namespace zelto::app
