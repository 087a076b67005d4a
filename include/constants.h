#pragma once

// Constants shared by every writer and reader of the formats. They have
// internal linkage (namespace-scope const), so each source file that includes
// this header holds its own copy, built before main runs.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Constants {

// Progress stage names.
const std::string generalProgressSection = "general";
const std::string processingProgressSection = "processing";
const std::string compressionProgressSection = "compression";
const std::string savingProgressSection = "saving";
const std::string disassemblingProgressSection = "disasseling";

}  // namespace Constants
