#pragma once

namespace lumi::platform {

// One visitor from several lambdas, for std::visit over a variant.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Spelled out: clang 14 (the sanitizer build) deduces no aggregate's template arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace lumi::platform
