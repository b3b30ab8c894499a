#pragma once
// Early return for std::expected. `ZELTO_TRY(name, expression);` declares `name` as the value of
// the expression's result, or returns that result's error from the enclosing function, whose own
// std::expected takes the error. The expression is evaluated once.
#include <expected>
#include <utility>

#define ZELTO_TRY(name, ...)                                                        \
  auto&& name##_or_error = (__VA_ARGS__);                                           \
  if (!name##_or_error) return std::unexpected(std::move(name##_or_error).error()); \
  auto&& name = *std::move(name##_or_error)
