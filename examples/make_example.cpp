// Writes the bundled example job: a slicer-style G-code file, a metadata file
// of 18 values and four preview PNG images (64x48, 220x165, 640x480, 800x600).
// Usage: wpx-make-example DIRECTORY

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "gcodegenerator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Most significant byte first, as PNG stores its integers: 640 is 0x280 and becomes 00 00 02 80.
void appendBigEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length field counts the data alone, but the CRC covers type and data, hence the joined copy.
// type must have at least four characters. Empty data is fine: IEND gets length 0 and a CRC over
// its name.
void appendChunk(Bytes& png, const char* type, const Bytes& data) {
    appendBigEndian32(png, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    appendBigEndian32(png, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A print bed with a blue part on it, lit from the top left: RGB, 8 bits per sample.
Bytes renderPreview(int width, int height) {
    // Each row takes 1 + 3 * width bytes, so a 64x48 image fills 48 * 193 = 9264.
    Bytes rows;
    const double centreX = width * 0.5;
    const double centreY = height * 0.55;
    const double radius = std::min(width, height) * 0.3;
    for (int y = 0; y < height; ++y) {
        rows.push_back(0);  // filter: none
        for (int x = 0; x < width; ++x) {
            const double dx = (x - centreX) / radius;
            const double dy = (y - centreY) / radius;
            // A diamond one radius wide to each side and about 0.71 high, joined with the upper
            // half of a disc of radius 0.71.
            const bool part = std::fabs(dx) + std::fabs(dy) * 1.4 < 1.0 || (dx * dx + dy * dy < 0.5 && dy < 0);
            // The lower bound of 4 keeps the spacing from reaching 0, which would make the
            // remainder undefined for small images. At 800x600 the lines are 50 pixels apart.
            const bool grid = (x % std::max(4, width / 16) == 0) || (y % std::max(4, height / 12) == 0);
            double shade = 1.0 - 0.4 * (double(x) / width + double(y) / height) / 2;
            std::uint8_t red = static_cast<std::uint8_t>((grid ? 90 : 60) * shade);
            std::uint8_t green = static_cast<std::uint8_t>((grid ? 90 : 62) * shade);
            std::uint8_t blue = static_cast<std::uint8_t>((grid ? 95 : 70) * shade);
            if (part) {
                // Inside the part dx + dy stays between -1 and 1, so the shade runs from 0.9 at
                // the top left to 0.7 at the bottom right and the products fit a byte.
                shade = 0.6 + 0.4 * (1.0 - (dx + dy + 2) / 4);
                red = static_cast<std::uint8_t>(40 * shade);
                green = static_cast<std::uint8_t>(130 * shade);
                blue = static_cast<std::uint8_t>(230 * shade);
            }
            rows.insert(rows.end(), {red, green, blue});
        }
    }
    return rows;
}

Bytes encodePng(int width, int height) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    appendBigEndian32(header, static_cast<std::uint32_t>(width));
    appendBigEndian32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter choice, no interlace
    appendChunk(png, "IHDR", header);

    const Bytes rows = renderPreview(width, height);
    // packedSize goes in as the buffer's capacity and comes back as the length used. The resize
    // below drops the unused tail, which would otherwise end up in the IDAT chunk.
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    Bytes packed(packedSize);
    if (compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 9) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    packed.resize(packedSize);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

void writeFile(const std::string& path, const std::string& content) {
    // Binary mode keeps newline translation from altering PNG bytes. A failed open leaves the
    // stream in a failed state, so the test after the write reports that too.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: wpx-make-example DIRECTORY\n";
        return 2;
    }
    const std::string directory = argv[1];
    try {
        // The directory must already exist, since opening a file does not create it. The first
        // failure ends the run with status 1, and files written before it stay.
        writeFile(directory + "/job.gcode", generateGCodeJob(100000));
        writeFile(directory + "/job.meta",
                  "1;20;PLA;Generic PLA;Example cube;215;Bowden 0.4;example-printer;3600;120;0.4 mm;0.2 mm;"
                  "12.5;60;2026-12-21;examples;1.24;1\n");
        const int sizes[][2] = {{64, 48}, {220, 165}, {640, 480}, {800, 600}};
        for (const auto& size : sizes) {
            const Bytes png = encodePng(size[0], size[1]);
            writeFile(directory + "/p" + std::to_string(size[0]) + "x" + std::to_string(size[1]) + ".png",
                      std::string(png.begin(), png.end()));
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
