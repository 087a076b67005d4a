/*
 * Holds one whole input in memory and reports a failed load as std::invalid_argument, whatever
 * standard exception caused it.
 */
#include "container/binaryfile.h"

#include <stdexcept>

#include "container/binaryloader.h"
#include "format/messages.h"

namespace wpxconv::detail {

void BinaryFile::loadFile(std::istream& input) {
    // The loader appends to what it is given, so bytes of an earlier load must go first.
    data.clear();
    try {
        BinaryLoader().loadBinary(input, data);
    } catch (const std::invalid_argument&) {
        throw;
    } catch (const std::exception&) {
        throw std::invalid_argument(Messages::binarySourceNotOpened);
    }
}

std::uint64_t BinaryFile::getByteSize() const { return data.size(); }

std::vector<std::uint8_t> BinaryFile::getData() const { return data; }

std::vector<std::uint8_t> BinaryFile::takeData() { return std::move(data); }

}  // namespace wpxconv::detail
