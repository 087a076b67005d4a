/*
 * Gathers a command's header and its arguments, up to a fixed limit, and writes them as one entry
 * with the arguments in the order they were added. The header can be set again before writing, so
 * its checksum can come last.
 */
#include "bgcode/lineparsingoutput.h"

#include <stdexcept>

#include "format/messages.h"
#include "format/serialize.h"

namespace wpxconv::detail {

void LineParsingOutput::setHeader(HeaderBGCodeWPX& newHeader) { header = newHeader; }

void LineParsingOutput::addData(DataBGCodeWPX&& data) {
    if (argumentCount == maxArgumentCount) throw std::invalid_argument(Messages::tooManyArguments);
    arguments[argumentCount++] = data;
}

// The destination must have room for the size returned.
std::size_t LineParsingOutput::serialize(std::uint8_t* destination) const {
    serializeHeader(header, destination);
    for (std::size_t i = 0; i < argumentCount; ++i) {
        serializeData(arguments[i], destination + headerRecordSize + i * dataRecordSize);
    }
    return headerRecordSize + argumentCount * dataRecordSize;
}

void LineParsingOutput::getSerializedData(std::vector<std::uint8_t>& output) const {
    const std::size_t start = output.size();
    output.resize(start + headerRecordSize + argumentCount * dataRecordSize);
    serialize(output.data() + start);
}

}  // namespace wpxconv::detail
