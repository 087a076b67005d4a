#include "container/binaryloader.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "format/messages.h"
#include "system/memoryadvice.h"

namespace wpxconv::detail {

namespace {

constexpr std::size_t readBlockSize = 1 << 16;

}  // namespace

void BinaryLoader::loadBinary(std::istream& input, std::vector<std::uint8_t>& output) const {
    if (!input.good()) throw std::invalid_argument(Messages::binarySourceNotOpened);
    std::streambuf* const source = input.rdbuf();
    if (source == nullptr) return;

    // Room for what the stream says remains saves moving the bytes while they
    // arrive; the buffer still only grows by what is actually read.
    const std::streampos start = source->pubseekoff(0, std::ios::cur, std::ios::in);
    const std::streampos end = source->pubseekoff(0, std::ios::end, std::ios::in);
    if (start != std::streampos(-1) && end != std::streampos(-1)) {
        source->pubseekpos(start, std::ios::in);
        if (end > start) {
            try {
                output.reserve(output.size() + static_cast<std::size_t>(end - start));
                adviseLargeBuffer(output.data(), output.capacity());
            } catch (const std::exception&) {
            }
        }
    }

    // Peeking first keeps the buffer from growing once more at the end.
    while (source->sgetc() != std::char_traits<char>::eof()) {
        const std::size_t start = output.size();
        const std::size_t room = std::max(output.capacity() - start, readBlockSize);
        output.resize(start + room);
        const std::streamsize got =
            source->sgetn(reinterpret_cast<char*>(output.data() + start), static_cast<std::streamsize>(room));
        output.resize(start + static_cast<std::size_t>(got));
    }
}

}  // namespace wpxconv::detail
