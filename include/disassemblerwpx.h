#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "linelist.h"
#include "loadingdata.h"
#include "progresshandler.h"
#include "textbuffer.h"

// A section's offset from the start of the container and its length; (0, 0) for none.
using AddressSize = std::pair<std::uint64_t, std::uint64_t>;
// Section name to its place in the container.
using DescriptorMap = std::map<std::string, AddressSize>;

// Turns a container back into G-code lines and can extract its largest
// preview. Every read is checked against the end of the data it reads from.
class DisassemblerWPX {
public:
    DisassemblerWPX(const LoadingData& loadingData, ProgressHandler& progress);

    // Reads the container at the input path and appends its G-code lines.
    // False when the file does not start with the container's master header
    // (a file of fewer than 16 bytes included). When screenshotPath is not
    // empty, the "PREVIEW800X600" section, if there is one, is written there.
    // Throws std::runtime_error for a container cut short, a missing BGCode
    // section, inflation and preview failures; the decoder's errors pass.
    bool disassemble(LineList& lines, std::string screenshotPath) const;

    DescriptorMap getSectionsDescriptors(const std::vector<std::uint8_t>& container) const;
    // Whether the first descriptor named like a BGCode section names the
    // compressed one; throws "Couldn't find bgcode section." when none does.
    bool getIsCompressed(const std::vector<std::uint8_t>& container) const;
    // The place of the BGCode section the compression test chose; throws
    // std::runtime_error "Couldn't find bgcode section." when no descriptor has its name.
    AddressSize getGCodeDescriptorAddressSize(bool compressed, const DescriptorMap& descriptors) const;

    // The inflated bytes of a compressed section that lies inside container.
    std::vector<std::uint8_t> decompressData(const std::vector<std::uint8_t>& container,
                                             const AddressSize& section) const;

    // Decodes the entry at position, which must start before end, appending
    // its text to line and moving position past it. Throws std::runtime_error
    // "Binary G-code data is truncated." for an entry that end cuts short and
    // std::out_of_range "map::at" for a command code of 4 to 14.
    void interpretLine(const std::vector<std::uint8_t>& data, std::uint64_t& position, std::uint64_t end,
                       TextBuffer& line) const;

    // Walk a plain or a compressed BGCode section lying inside container,
    // one line per entry, reporting "disasseling" every 10000 lines. The
    // compressed walk decodes while it inflates and makes its reports once
    // the inflated length, which the percentages refer to, is known.
    void interpretBinaryGCode(const std::vector<std::uint8_t>& container, AddressSize& section, LineList& lines) const;
    void interpretBinaryCompressedGCode(const std::vector<std::uint8_t>& container, AddressSize& section,
                                        LineList& lines) const;

private:
    void reportProgress(const std::vector<std::uint64_t>& positions, std::uint64_t streamLength) const;
    void extractScreenshot(const std::vector<std::uint8_t>& container, const DescriptorMap& descriptors,
                           const std::string& screenshotPath) const;

    LoadingData loadingData;
    ProgressHandler& progress;
};
