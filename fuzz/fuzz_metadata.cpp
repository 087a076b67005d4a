// Arbitrary text through the metadata loader: an accepted file gives exactly
// the 324-byte record, a refused one one of the loader's messages.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "container/metadataloader.h"
#include "format/messages.h"
#include "fuzzcheck.h"

using namespace wpxconv::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<std::uint8_t> record = {0xAA};
    try {
        MetaDataLoader(metadataValueCount).loadMetaData(input, record);
        requireInvariant(record.size() == 1 + metadataRecordSize && record.front() == 0xAA,
                         "an accepted file appends exactly one record");
    } catch (const std::exception& error) {
        requireInvariant(isOneOf(error.what(), {Messages::metadataValueCount, "stoi", "stof"}), error.what());
        requireInvariant(record.size() == 1, "a refused file appends nothing");
    }
    return 0;
}
