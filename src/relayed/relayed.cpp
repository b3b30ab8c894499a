/*
 * Turns questions and answers into JSON text and back, guided by the Describe specializations in
 * the header, so a changed field or tag there affects both directions.
 */
#include "src/relayed/relayed.h"

namespace zelto::relayed {

namespace {

template <class T>
std::expected<T, Unreadable> read_text(std::string_view text) {
  auto value = json::read<T>(text);
  // The JSON reader's error becomes the reason.
  if (!value) return std::unexpected(Unreadable{std::move(value.error())});
  return std::move(*value);
}

}  // namespace

std::string serialize_question(const Question& question) {
  return json::to_json(question);
}

std::expected<Answer, Unreadable> parse_answer(std::string_view text) {
  return read_text<Answer>(text);
}

std::expected<Question, Unreadable> parse_question(std::string_view text) {
  return read_text<Question>(text);
}

std::string serialize_answer(const Answer& answer) {
  return json::to_json(answer);
}

}  // namespace zelto::relayed
