#include "format/bgcoderecords.h"

#include <algorithm>
#include <string>

#include "format/constants.h"

namespace wpxconv::detail {

std::vector<std::uint8_t> bgCodeMasterHeader() {
    std::vector<std::uint8_t> header(bgCodeMasterHeaderSize, 0);
    const std::string& signature = Constants::bgCodeHeaderSignature;
    std::copy(signature.begin(), signature.end(), header.begin());  // a zero byte follows
    header[signature.size() + 1] = bgCodeVersion;
    return header;
}

}  // namespace wpxconv::detail
