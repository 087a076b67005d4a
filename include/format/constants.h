#pragma once

// Constants shared by every writer and reader of the formats. They have
// internal linkage (namespace-scope const), so each source file that includes
// this header holds its own copy, built before main runs.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wpxconv::detail {

// Progress is marked every this many lines, in encoding and in decoding alike.
inline constexpr std::uint64_t linesPerProgressMark = 10000;

namespace Constants {

// Command letters and their 4-bit codes in a header record, both ways.
const std::map<char, std::uint8_t> codeMap = {{'G', 0}, {'M', 1}, {'T', 2}, {'D', 3}};
const std::map<std::uint8_t, char> signMap = {{0, 'G'}, {1, 'M'}, {2, 'T'}, {3, 'D'}};

// Progress stage names.
const std::string generalProgressSection = "general";
const std::string processingProgressSection = "processing";
const std::string compressionProgressSection = "compression";
const std::string savingProgressSection = "saving";
const std::string disassemblingProgressSection = "disasseling";

// Section names of a container, in section order; only the last one differs
// between a plain and a compressed container.
const std::vector<std::string> sectionNamesNormal = {"METADATA",       "PREVIEW64X48",   "PREVIEW220X165",
                                                     "PREVIEW640X480", "PREVIEW800X600", "BGCODE"};
const std::vector<std::string> sectionNamesCompressed = {"METADATA",       "PREVIEW64X48",   "PREVIEW220X165",
                                                         "PREVIEW640X480", "PREVIEW800X600", "BGCODE.GZ"};
const std::string bgCodeSectionNameNormal = sectionNamesNormal.back();
const std::string bgCodeSectionNameCompressed = sectionNamesCompressed.back();

// The section that gcode mode can extract as the screenshot.
const std::string previewScreenshotName = "PREVIEW800X600";

}  // namespace Constants

}  // namespace wpxconv::detail
