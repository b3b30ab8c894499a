// OSC 7501 payloads of any shape: parsing never lets a record past its limits, and the store of one
// session never grows past its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "host/program_status.h"

namespace {

using namespace zelto::host;
namespace limits = status_limits;

void require(bool ok) {
  if (!ok) std::abort();
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '+' || c == '-';
}

// No C0 or C1 control, no DEL and no bidirectional control may reach a client.
void check_text(const std::optional<std::string>& text, std::size_t max_bytes) {
  if (!text) return;
  require(!text->empty() && text->size() <= max_bytes);
  const auto* p = reinterpret_cast<const unsigned char*>(text->data());
  for (std::size_t i = 0; i < text->size(); ++i) {
    require(p[i] >= 0x20 && p[i] != 0x7f);
    if (p[i] == 0xc2 && i + 1 < text->size()) require(p[i + 1] > 0x9f);
    if (p[i] == 0xe2 && i + 2 < text->size()) {
      require(!(p[i + 1] == 0x80 && p[i + 2] >= 0xaa && p[i + 2] <= 0xae));
      require(!(p[i + 1] == 0x81 && p[i + 2] >= 0xa6 && p[i + 2] <= 0xa9));
    }
  }
}

void check_id(std::string_view id) {
  require(id.size() <= limits::id_bytes);
  for (char c : id) require(name_char(c) || c == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Several payloads, separated by NUL, applied in turn to one session's records.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ProgramRecords records;
  while (true) {
    const std::size_t nul = input.find('\0');
    const std::optional<StatusUpdate> update = parse_status_payload(input.substr(0, nul));
    if (update) {
      if (const auto* set = std::get_if<StatusSet>(&*update)) {
        const ProgramRecord& r = set->record;
        check_id(r.id);
        require(!r.app || (!r.app->empty() && r.app->size() <= limits::app_bytes));
        require(!r.progress || *r.progress <= limits::progress);
        require(!r.progress || r.state == RecordState::working || r.state == RecordState::blocked);
        require(!r.blocked_on || r.state == RecordState::blocked);
        check_text(r.title, limits::title_bytes);
        check_text(r.msg, limits::msg_bytes);
      } else if (const auto* clear = std::get_if<StatusClear>(&*update)) {
        check_id(clear->id);
      }
      records.apply(*update);
      require(records.size() <= limits::records);
    }
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }
  const ProgramStatus status = build_program_status("t", records);
  require(status.records.size() == records.size());
  for (std::size_t i = 1; i < status.records.size(); ++i)
    require(status.records[i - 1].id < status.records[i].id);
  return 0;
}
