#pragma once

// Waiting without spinning for either of two things: an input that has
// bytes to read, or another thread saying that it finished something. One
// poll() over the input's descriptor and an eventfd that notify() writes.

namespace wpxconv::detail {

class Wakeup {
public:
    // Without a descriptor to be had, usable() is false, notify() does
    // nothing and wait() waits for the input alone, so it must have one.
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    bool usable() const { return signal >= 0; }

    // From any thread: the wait under way, or the next one, returns.
    void notify();

    // Waits until input (a descriptor, or -1 for none) has bytes to read,
    // has reached its end or failed, or notify() was called since the last
    // wait returned. True when the input is ready, whether or not notify()
    // was called too.
    bool wait(int input);

private:
    int signal;  // the eventfd, or -1
};

}  // namespace wpxconv::detail
