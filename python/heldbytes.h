#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace wpxmodule {

// The bytes a bytes-like argument lends for the length of a call. While they
// are held the object can neither go away nor change size (a bytearray
// refuses to), so the call can read them without the GIL.
class HeldBytes {
public:
    HeldBytes() = default;
    ~HeldBytes() {
        if (held) PyBuffer_Release(&view);
    }
    HeldBytes(HeldBytes&& other) noexcept : view(other.view), held(std::exchange(other.held, false)) {}
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;
    HeldBytes& operator=(HeldBytes&&) = delete;

    // False, with no Python error left set, for an object that lends no contiguous bytes.
    bool hold(pybind11::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            return false;
        }
        held = true;
        return true;
    }

    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(view.buf), static_cast<std::size_t>(view.len)};
    }
    std::string_view text() const { return {static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len)}; }

private:
    Py_buffer view{};
    bool held = false;
};

}  // namespace wpxmodule

namespace pybind11::detail {

template <>
struct type_caster<wpxmodule::HeldBytes> {
    PYBIND11_TYPE_CASTER(wpxmodule::HeldBytes, const_name("bytes"));
    bool load(handle source, bool) { return value.hold(source); }
};

}  // namespace pybind11::detail
