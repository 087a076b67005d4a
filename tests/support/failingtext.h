#pragma once

#include <algorithm>
#include <cstddef>
#include <ios>
#include <new>
#include <streambuf>
#include <string>

// A stream buffer that serves its text in small reads and, once failAt bytes
// are served, fails the way a file stream buffer does when read() reports an
// error: by throwing, which the stream turns into its bad bit. It can also
// fail as an allocation does.
class FailingText : public std::streambuf {
public:
    enum class Failure { readError, outOfMemory };

    FailingText(std::string text, std::size_t failAt, Failure failure = Failure::readError)
        : text(std::move(text)), failAt(failAt), failure(failure) {}

private:
    int_type underflow() override {
        if (served >= failAt && failure == Failure::outOfMemory) throw std::bad_alloc();
        if (served >= failAt) throw std::ios_base::failure("read error");
        const std::size_t piece = std::min<std::size_t>({4096, failAt - served, text.size() - served});
        if (piece == 0) return traits_type::eof();
        char* const start = text.data() + served;
        setg(start, start, start + piece);
        served += piece;
        return traits_type::to_int_type(*start);
    }

    std::string text;
    std::size_t failAt;
    Failure failure;
    std::size_t served = 0;
};
