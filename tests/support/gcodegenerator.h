#pragma once

#include <cstdint>
#include <ostream>
#include <string>

inline constexpr std::uint32_t defaultGCodeSeed = 20261221;

// Writes a slicer-style G-code job of about targetBytes: a header and start
// G-code, layers of G1 X Y E moves with three to five decimals, G0 travels,
// F changes, retractions, ;LAYER:n and ;TYPE comments, fan and temperature
// commands, blank lines, and end G-code. Every line is one that the encoder
// accepts. The same seed gives the same text.
void writeGCodeJob(std::ostream& out, std::uint64_t targetBytes, std::uint32_t seed = defaultGCodeSeed);

std::string generateGCodeJob(std::uint64_t targetBytes, std::uint32_t seed = defaultGCodeSeed);
