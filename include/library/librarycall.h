#pragma once

// One call of the library: the threads its settings allow, its progress
// reports, and the way its failures leave it, wpxconv::Error for every
// failure of a conversion.

#include <exception>
#include <optional>
#include <type_traits>

#include "pipeline/progresshandler.h"
#include "wpxconv/wpxconv.h"

namespace wpxconv::detail {

// What a cancelled call throws, with Errc::cancelled.
inline constexpr const char* cancelledMessage = "Cancelled.";

// The error the library throws for a failure of the core: the code that its
// message, and the line it names (lineerror.h), tell. None for an exception
// that is no failure of a conversion, which passes unchanged.
std::optional<Error> libraryErrorOf(const std::exception& failure);

class LibraryCall {
public:
    // The progress plan is the caller's to register on progress().
    explicit LibraryCall(const Settings& settings);
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

    // 1 for the calling thread alone; else the settings' count, 0 for any,
    // up to the usable cores, read at the first call.
    unsigned threadCount();
    // Hands each overall percentage to the settings' callback.
    ProgressHandler& progress() { return reports; }

    // Runs work, then reports 100 unless the work's last report was 100
    // (when endsAt100). A callback that returns false cancels the call:
    // Error with Errc::cancelled. An exception the callback throws comes out
    // unchanged, whatever the work made of it; a failure of the core comes
    // out as libraryErrorOf() makes it; running out of memory stays
    // std::bad_alloc.
    template <typename Work>
    auto run(Work work, bool endsAt100 = true) -> decltype(work()) {
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                if (endsAt100) reportEnd();
            } else {
                auto result = work();
                if (endsAt100) reportEnd();
                return result;
            }
        } catch (...) {
            rethrowAsLibraryFailure(std::current_exception());
        }
    }

private:
    void report(int percent);
    void reportEnd();
    [[noreturn]] void rethrowAsLibraryFailure(const std::exception_ptr& failure) const;

    const Settings& settings;
    std::optional<unsigned> threads;
    std::optional<int> lastPercent;
    bool cancelled = false;
    std::exception_ptr callbackError;
    ProgressHandler reports;
};

}  // namespace wpxconv::detail
