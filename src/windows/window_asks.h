#pragma once
// What a question for a window needs of the windows: whether a window of a label is open, which one
// the user works in, and events to one of them. The application's windows provide it; tests record.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window/app.h"

namespace zelto::commands {

class QuestionWindows {
 public:
  virtual ~QuestionWindows() = default;
  virtual bool is_open(std::string_view label) const = 0;
  // The most recently focused window still open, else any open window.
  virtual std::optional<std::string> focused_or_any() const = 0;
  virtual void emit_to(std::string_view label, std::string_view event,
                       const nlohmann::json& payload) = 0;
};

class AppQuestionWindows final : public QuestionWindows {
 public:
  explicit AppQuestionWindows(window::App app) : app_(std::move(app)) {}
  bool is_open(std::string_view label) const override;
  std::optional<std::string> focused_or_any() const override;
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::json& payload) override;

 private:
  window::App app_;
};

}  // namespace zelto::commands
