#pragma once
// The overload set of a few lambdas, for std::visit.

namespace zelto {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace zelto
