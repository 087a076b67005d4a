#include "system/interruptions.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace wpxconv::detail {

namespace {

// A file size limit ends the process the same way in the middle of a write.
constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

std::atomic<int> outputToEmpty{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

// Only async-signal-safe calls. The disposition was reset on entry, so the
// signal raised again ends the process once the handler returns.
void emptyOutputAndEnd(int signalNumber) {
    const int descriptor = outputToEmpty.load();
    if (descriptor >= 0) ftruncate(descriptor, 0);
    raise(signalNumber);
}

sigset_t interruptionSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : interruptions) sigaddset(&set, signalNumber);
    return set;
}

}  // namespace

void installInterruptionHandlers() {
    for (const int signalNumber : interruptions) {
        struct sigaction current {};
        if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = emptyOutputAndEnd;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESETHAND;
        sigaction(signalNumber, &handler, nullptr);
    }
}

void setOutputToEmptyOnInterruption(int descriptor) { outputToEmpty.store(descriptor); }

InterruptionsBlocked::InterruptionsBlocked() {
    const sigset_t set = interruptionSet();
    pthread_sigmask(SIG_BLOCK, &set, &previous);
}

InterruptionsBlocked::~InterruptionsBlocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

WorkThread startWithInterruptionsBlocked(std::function<void()> body) {
    // A new thread takes the mask of the thread that starts it.
    const InterruptionsBlocked blocked;
    return WorkThread(std::move(body));
}

}  // namespace wpxconv::detail
