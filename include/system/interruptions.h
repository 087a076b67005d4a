#pragma once

// What an interrupted run does with its output, and the threads that must not see the signals.

#include <signal.h>

#include <functional>

#include "system/workthread.h"

namespace wpxconv::detail {

// What the run does when it is interrupted (SIGINT, SIGTERM, SIGHUP), writes
// to a pipe nobody reads (SIGPIPE) or past the file size limit (SIGXFSZ): the
// output that is being written
// is emptied, as after any failure, and the process then ends by that signal,
// so the caller sees the usual status. Signals that were ignored when the run
// started stay ignored.
void installInterruptionHandlers();

// The descriptor the handler empties, or -1 for none: the output from its
// opening until it is complete.
void setOutputToEmptyOnInterruption(int descriptor);

// Keeps the interruptions away from the calling thread while it lives, so a
// thread started meanwhile inherits that and the handler only ever runs on
// the thread that writes the output, never beside it.
class InterruptionsBlocked {
public:
    InterruptionsBlocked();
    ~InterruptionsBlocked();
    InterruptionsBlocked(const InterruptionsBlocked&) = delete;
    InterruptionsBlocked& operator=(const InterruptionsBlocked&) = delete;

private:
    sigset_t previous;
};

// Starts a thread running body with the interruptions blocked from its
// start: the ThreadStart (orderedwork.h) of a run's pools, and how it starts
// every other thread. Throws what the WorkThread constructor throws.
WorkThread startWithInterruptionsBlocked(std::function<void()> body);

}  // namespace wpxconv::detail
