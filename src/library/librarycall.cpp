#include "library/librarycall.h"

#include <algorithm>
#include <new>

#include "system/usablecores.h"

namespace wpxconv::detail {

namespace {

// Carries the callback's verdict out of the core. It is no standard
// exception, so no handler on the way, which only ever catch those, takes
// it for a failure of the conversion.
struct ReportStopped {};

}  // namespace

LibraryCall::LibraryCall(const Settings& settings)
    : settings(settings), reports([this](int percent) { report(percent); }) {}

unsigned LibraryCall::threadCount() {
    if (!threads) {
        const unsigned usable = settings.threads == 1 ? 1 : usableCores();
        threads = settings.threads == 0 ? usable : std::min(settings.threads, usable);
    }
    return *threads;
}

void LibraryCall::report(int percent) {
    lastPercent = percent;
    if (!settings.progress) return;
    try {
        cancelled = !settings.progress(percent);
    } catch (...) {
        callbackError = std::current_exception();
    }
    if (cancelled || callbackError) throw ReportStopped{};
}

void LibraryCall::reportEnd() {
    if (lastPercent != 100) report(100);
}

void LibraryCall::rethrowAsLibraryFailure(const std::exception_ptr& failure) const {
    // What the callback said outranks what the core made of it on the way out.
    if (callbackError) std::rethrow_exception(callbackError);
    if (cancelled) throw Error(Errc::cancelled, cancelledMessage);
    try {
        std::rethrow_exception(failure);
    } catch (const Error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& coreFailure) {
        if (std::optional<Error> error = libraryErrorOf(coreFailure)) throw *error;
        throw;
    }
}

}  // namespace wpxconv::detail
