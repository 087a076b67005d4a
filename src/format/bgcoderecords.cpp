#include "format/bgcoderecords.h"

#include <algorithm>
#include <string_view>

namespace wpxconv::detail {

namespace {

// Opens the master header; a zero byte follows it.
constexpr std::string_view signature = "BGCODE\n";
constexpr std::size_t signatureAndZeroSize = signature.size() + 1;

}  // namespace

std::vector<std::uint8_t> bgCodeMasterHeader() {
    std::vector<std::uint8_t> header(bgCodeMasterHeaderSize, 0);
    std::copy(signature.begin(), signature.end(), header.begin());  // signature, then its zero byte
    header[signatureAndZeroSize] = bgCodeVersion;                   // version
    return header;
}

bool startsWithBGCodeSignature(const std::uint8_t* bytes, std::size_t size) {
    const std::vector<std::uint8_t> header = bgCodeMasterHeader();
    return size >= signatureAndZeroSize && std::equal(bytes, bytes + signatureAndZeroSize, header.begin());
}

}  // namespace wpxconv::detail
