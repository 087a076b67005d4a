// Writes a seeded slicer-style G-code job of at least BYTES bytes.
// Usage: wpx-generate-gcode BYTES OUTPUT [SEED]

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "gcodegenerator.h"

int main(int argc, char* argv[]) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: wpx-generate-gcode BYTES OUTPUT [SEED]\n";
        return 2;
    }
    const auto bytes = std::strtoull(argv[1], nullptr, 10);
    const auto seed = argc == 4 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)) : defaultGCodeSeed;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    writeGCodeJob(out, bytes, seed);
    out.close();
    if (!out) {
        std::cerr << "cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
