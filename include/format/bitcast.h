#pragma once

// std::bit_cast for every standard library the core is built with: libc++ 14,
// the one WebAssembly builds use, lacks it, while g++ and clang both have the
// builtin behind it.

#include <type_traits>

namespace wpxconv::detail {

template <typename To, typename From>
    requires(sizeof(To) == sizeof(From) && std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>)
constexpr To bitCast(const From& value) noexcept {
    return __builtin_bit_cast(To, value);
}

}  // namespace wpxconv::detail
