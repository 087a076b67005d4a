#include "system/workthread.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace wpxconv::detail {

namespace {

// A body that throws ends the process, as on a std::thread.
void* runBody(void* body) noexcept {
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
}

// The attributes of a new thread, destroyed however the start ends.
class Attributes {
public:
    Attributes() {
        if (const int error = pthread_attr_init(&attributes); error != 0) {
            throw std::system_error(error, std::generic_category(), "pthread_attr_init");
        }
    }
    ~Attributes() { pthread_attr_destroy(&attributes); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    pthread_attr_t* get() { return &attributes; }

private:
    pthread_attr_t attributes;
};

}  // namespace

WorkThread::WorkThread(std::function<void()> body) {
    auto held = std::make_unique<std::function<void()>>(std::move(body));
    Attributes attributes;
    if (const int error = pthread_attr_setstacksize(attributes.get(), stackSize); error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_attr_setstacksize");
    }
    int error = pthread_create(&thread, attributes.get(), runBody, held.get());
    if (error == EINVAL) error = pthread_create(&thread, nullptr, runBody, held.get());
    if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
    this->body = std::move(held);
}

WorkThread::~WorkThread() {
    if (joinable()) join();
}

WorkThread::WorkThread(WorkThread&& other) noexcept
    : body(std::move(other.body)), thread(std::exchange(other.thread, pthread_t{})) {}

WorkThread& WorkThread::operator=(WorkThread&& other) noexcept {
    if (this != &other) {
        if (joinable()) join();
        body = std::move(other.body);
        thread = std::exchange(other.thread, pthread_t{});
    }
    return *this;
}

void WorkThread::join() {
    pthread_join(thread, nullptr);
    body.reset();
}

}  // namespace wpxconv::detail
