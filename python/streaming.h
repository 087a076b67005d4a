#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "callsettings.h"
#include "heldbytes.h"
#include "wpxconv/wpxconv.h"

namespace wpxmodule {

// The pieces a streaming object has made and not handed out yet, each a bytes object.
class Pieces {
public:
    // For the library's sink, which it calls on the calling thread while that has let the GIL go.
    void add(const void* piece, std::size_t size) {
        pybind11::gil_scoped_acquire held;
        pending.append(pybind11::bytes(static_cast<const char*>(piece), size));
    }

    // Hands out what is held, and holds nothing after it.
    pybind11::list takeAll() { return std::exchange(pending, pybind11::list()); }

private:
    pybind11::list pending;
};

// What tells an Encoder from a Decoder here.
template <typename Coder>
struct StreamingKind;

template <>
struct StreamingKind<wpxconv::Encoder> {
    static constexpr const char* name = "encoder";
    static void feed(wpxconv::Encoder& encoder, const HeldBytes& gcode) { encoder.feed(gcode.text()); }
};

template <>
struct StreamingKind<wpxconv::Decoder> {
    static constexpr const char* name = "decoder";
    static void feed(wpxconv::Decoder& decoder, const HeldBytes& bgcode) { decoder.feed(bgcode.bytes()); }
};

// wpxconv.Encoder and wpxconv.Decoder over the library's. Each piece the
// library makes becomes bytes at once and waits here until a call hands it
// out: feed() and finish() return the pieces they made; what a call could
// not return (it raised, or it was the finish() of a with block) is handed
// out by iterating the object. Nothing else is kept, so the object holds no
// more than one call makes.
//
// feed() and finish() run without the GIL, so another thread may use the
// object meanwhile: a second call into the library, from there or from the
// progress callback, is refused with RuntimeError rather than let the
// library be used by two at once.
template <typename Coder>
class Streaming {
    using Kind = StreamingKind<Coder>;

public:
    Streaming(const pybind11::int_& threads, std::optional<pybind11::function> callback)
        : progress(std::move(callback)),
          coder(
              std::in_place, [pieces = &made](auto piece) { pieces->add(piece.data(), piece.size()); },
              callSettings(threads, progress)) {}

    pybind11::list feed(const HeldBytes& input) {
        run([&](Coder& open) { Kind::feed(open, input); });
        return made.takeAll();
    }

    pybind11::list finish() {
        finishCoder();
        return made.takeAll();
    }

    // Ends the object without finishing it: its threads stop and its memory goes.
    void close() {
        refuseWhileBusy();
        coder.reset();
        ended = true;
    }

    pybind11::iterator pieces() { return pybind11::iter(made.takeAll()); }

    // The end of a with block: it finishes the object unless an exception
    // ends the block, which only closes it, or the object has ended already.
    void leave(const pybind11::object& exceptionType) {
        if (!exceptionType.is_none()) return close();
        if (!ended) finishCoder();
    }

private:
    template <typename Call>
    void run(Call call) {
        refuseWhileBusy();
        if (!coder) throw pybind11::value_error("The " + std::string(Kind::name) + " is closed.");
        const Busy whileRunning(busy);
        try {
            pybind11::gil_scoped_release released;
            call(*coder);
        } catch (const std::logic_error& refused) {
            // The library's word for a call after the end.
            ended = true;
            throw pybind11::value_error(refused.what());
        } catch (...) {
            // After an error the library takes nothing more.
            ended = true;
            throw;
        }
    }

    void finishCoder() {
        run([](Coder& open) { open.finish(); });
        ended = true;
    }

    void refuseWhileBusy() const {
        if (busy) throw std::runtime_error("The " + std::string(Kind::name) + " is already in a call.");
    }

    class Busy {
    public:
        explicit Busy(bool& flag) : flag(flag) { flag = true; }
        ~Busy() { flag = false; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        bool& flag;
    };

    // Declared before the coder, whose progress and sink point at them.
    std::optional<pybind11::function> progress;
    Pieces made;
    std::optional<Coder> coder;
    bool busy = false;
    bool ended = false;
};

}  // namespace wpxmodule
