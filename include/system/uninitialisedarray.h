#pragma once

// std::make_unique_for_overwrite of an array for every standard library the
// core is built with (libc++ 14, the one WebAssembly builds use, lacks it):
// the elements are left uninitialised, so a large buffer is not written
// before it is filled.

#include <cstddef>
#include <memory>
#include <type_traits>

namespace wpxconv::detail {

template <typename Element>
    requires std::is_trivially_default_constructible_v<Element>
std::unique_ptr<Element[]> uninitialisedArray(std::size_t count) {
    return std::unique_ptr<Element[]>(new Element[count]);
}

}  // namespace wpxconv::detail
