#pragma once
// Arguments read by the record layer's strict readers: the value is read as the host protocol
// reads it (unknown keys skipped, required fields checked, integers without fraction or
// exponent), and an argument in whose text a key was written twice is refused.
#include <string>
#include <vector>

#include "host/json_record.h"
#include "host/wire_records.h"
#include "src/dispatcher/dispatcher.h"

namespace zelto::commands {

template <class T>
struct StrictRecordArg {
  static constexpr bool refuses_repeated_keys = true;
  static std::expected<T, std::string> take(const app::Json& v) { return json::read<T>(v.dump()); }
};

}  // namespace zelto::commands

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
