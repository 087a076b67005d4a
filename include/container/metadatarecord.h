#pragma once

// The layout of the METADATA record: value n of the metadata text fills
// field n. Integers are signed 32-bit and floats single precision, both
// big-endian; texts are cut or zero-filled to 32 bytes, with no terminating
// zero when they fill the field. The loader writes the record and the
// library reads it by this one table.

#include <array>
#include <cstddef>

namespace wpxconv::detail {

inline constexpr std::size_t metadataRecordSize = 324;
inline constexpr int metadataValueCount = 18;

enum class MetadataFieldType { integer, floating, text };

struct MetadataField {
    std::size_t offset;
    MetadataFieldType type;
};

inline constexpr std::size_t metadataTextSize = 32;

inline constexpr std::array<MetadataField, metadataValueCount> metadataFields = {{
    {0, MetadataFieldType::integer},
    {4, MetadataFieldType::integer},
    {8, MetadataFieldType::text},
    {40, MetadataFieldType::text},
    {72, MetadataFieldType::text},
    {104, MetadataFieldType::integer},
    {108, MetadataFieldType::text},
    {140, MetadataFieldType::text},
    {172, MetadataFieldType::integer},
    {176, MetadataFieldType::integer},
    {180, MetadataFieldType::text},
    {212, MetadataFieldType::text},
    {244, MetadataFieldType::floating},
    {248, MetadataFieldType::integer},
    {252, MetadataFieldType::text},
    {284, MetadataFieldType::text},
    {316, MetadataFieldType::floating},
    {320, MetadataFieldType::integer},
}};

}  // namespace wpxconv::detail
