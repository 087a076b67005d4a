#include "system/wakeup.h"

#include <poll.h>
#include <unistd.h>
#ifndef __EMSCRIPTEN__
#include <sys/eventfd.h>
#endif

#include <cerrno>
#include <cstdint>

namespace wpxconv::detail {

#ifdef __EMSCRIPTEN__
// WebAssembly has no eventfd, nor other threads to notify: no descriptor to be had.
Wakeup::Wakeup() : signal(-1) {}
#else
Wakeup::Wakeup() : signal(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
#endif

Wakeup::~Wakeup() {
    if (signal >= 0) ::close(signal);
}

void Wakeup::notify() {
    if (signal < 0) return;
    const std::uint64_t one = 1;
    // Only fails once the counter is near its limit, which already wakes the waiter.
    [[maybe_unused]] const ssize_t written = ::write(signal, &one, sizeof one);
}

bool Wakeup::wait(int input) {
    pollfd watched[2] = {{input, POLLIN, 0}, {signal, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(watched, 2, -1);
    } while (ready < 0 && errno == EINTR);
    // A poll that fails says nothing was seen: the input is taken as
    // ready, so the caller reads, which cannot spin.
    if (ready < 0) return true;
    if (watched[1].revents != 0) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t read = ::read(signal, &count, sizeof count);
    }
    return watched[0].revents != 0;
}

}  // namespace wpxconv::detail
