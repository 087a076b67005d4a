#pragma once

// The container a run reads. A regular file is read where its pieces are
// needed and never held whole; it is measured once, when it is opened, and
// every size a container declares is checked against that. Anything else (a
// pipe, a terminal, a device) cannot be read twice, so it is read whole into
// memory at once and then served from there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/sectionstream.h"

namespace wpxconv::detail {

class ContainerInput final : public ContainerBytes {
public:
    // Throws std::invalid_argument "Couldn't open binary file source." when
    // the path does not open, names a directory, or cannot be read.
    explicit ContainerInput(const std::string& path);
    ~ContainerInput() override;
    ContainerInput(const ContainerInput&) = delete;
    ContainerInput& operator=(const ContainerInput&) = delete;

    std::uint64_t size() const override { return byteCount; }
    // Throws std::invalid_argument "Couldn't open binary file source." when
    // a read fails, and std::runtime_error "Container file is truncated."
    // when the file has become shorter than it was when opened.
    void read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override;

private:
    int descriptor = -1;  // a regular file, read in pieces; -1 once read whole
    std::uint64_t byteCount = 0;
    std::uint64_t filePosition = 0;        // where the descriptor's next read starts
    std::vector<std::uint8_t> wholeInput;  // an input that is not a regular file
};

}  // namespace wpxconv::detail
