#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

// Builds container images for tests straight from the layout: the 16-byte
// master header, one 32-byte descriptor per section (name zero-filled to 16
// bytes, big-endian 64-bit offset and size), then the sections back to back.
struct TestSection {
    std::string name;
    Bytes content;
};

Bytes wpxMasterHeader();  // 57 50 58 0A, version 1, six sections, zeros
Bytes buildContainer(const std::vector<TestSection>& sections);

// Overwrites width bytes at offset with value, big-endian.
void putBigEndian(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width);

// Descriptor i's offset and size fields.
std::size_t descriptorOffsetField(std::size_t index);
std::size_t descriptorSizeField(std::size_t index);

// The six usual sections around a BGCode stream, plain or gzip-compressed.
std::vector<TestSection> usualSections(const Bytes& bgcodeStream, bool compressed);
// One gzip member of data, made by zlib directly at level (9 unless told).
Bytes gzipOf(const Bytes& data, int level = 9);

// The BGCode stream the encoder makes of a generated job of about textBytes.
Bytes encodedJob(std::uint64_t textBytes);
