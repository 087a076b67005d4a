#pragma once

// The threads a run's work is spread over, each on a small stack of its own.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace wpxconv::detail {

// A thread running a body, as std::thread does, but on a stack of
// stackSize bytes instead of the system's default (8 MiB as a rule): a limit
// on the address space counts a thread's whole stack, touched or not. The
// body is freed by the thread that joins, never by the thread itself, which
// therefore allocates nothing unless its body does: a thread that allocates
// or frees gets a malloc arena of its own, whose reserved 64 MiB a limit
// counts too. Destroying or assigning over a thread that runs joins it.
class WorkThread {
public:
    // Some ten times what the deepest work done on these threads needs: the
    // whole test suite and every mode on a 100 MB job touch no more than
    // 20 KiB of a thread's stack (its thread-local storage at the top
    // included), and the suite passes with stacks of 16 KiB, the least the
    // system takes. The sanitizers add room for their own thread-local
    // storage.
    static constexpr std::size_t stackSize = std::size_t{256} << 10;

    WorkThread() = default;  // no thread
    // Starts body on a thread of its own, on the system's default stack where
    // the program's thread-local storage leaves too little of stackSize.
    // Throws std::system_error when the system gives no thread, or no memory
    // for its stack; std::bad_alloc.
    explicit WorkThread(std::function<void()> body);
    ~WorkThread();
    WorkThread(WorkThread&& other) noexcept;
    WorkThread& operator=(WorkThread&& other) noexcept;

    // Whether it holds a thread that is not joined yet.
    bool joinable() const { return body != nullptr; }
    // Waits for the body to return.
    void join();

private:
    std::unique_ptr<std::function<void()>> body;  // while the thread is not joined
    pthread_t thread{};
};

}  // namespace wpxconv::detail
