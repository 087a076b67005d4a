#pragma once

#include <algorithm>
#include <cstddef>
#include <ios>
#include <streambuf>
#include <string>

// A stream buffer that serves its text in small reads and, once failAt bytes
// are served, fails the way a file stream buffer does when read() reports an
// error: by throwing, which the stream turns into its bad bit.
class FailingText : public std::streambuf {
public:
    FailingText(std::string text, std::size_t failAt) : text(std::move(text)), failAt(failAt) {}

private:
    int_type underflow() override {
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
    std::size_t served = 0;
};
