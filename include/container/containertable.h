#pragma once

// Reading a container's descriptor table: which sections it names, where
// they lie, and which of them holds the BGCode stream.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "container/sectionstream.h"

namespace wpxconv::detail {

// Section name to its place in the container; of two descriptors with one
// name, the later one.
using DescriptorMap = std::map<std::string, AddressSize>;

// The descriptors of table, the first descriptorTableEnd bytes of a container.
DescriptorMap readDescriptorMap(const std::uint8_t* table);

// Whether the first descriptor named like a BGCode section in table names
// the compressed one, by the first 8 bytes of its name field; throws
// std::runtime_error "Couldn't find bgcode section." when none does.
bool namesCompressedBGCode(const std::uint8_t* table);

// The place of the BGCode section that the compression test chose; throws
// std::runtime_error "Couldn't find bgcode section." when no descriptor has its name.
AddressSize chosenBGCodeSection(bool compressed, const DescriptorMap& descriptors);

struct ContainerTable {
    DescriptorMap sections;
    bool compressed = false;  // what the compression test found
    AddressSize bgcode;       // the chosen BGCode section, not yet checked against the container's size
};

// The table of container; empty when container does not start with the
// master header (fewer than 16 bytes included). Throws std::runtime_error
// "Container file is truncated." when it ends inside the table, the errors
// of namesCompressedBGCode() and chosenBGCodeSection(), and what reading
// container throws.
std::optional<ContainerTable> readContainerTable(ContainerBytes& container);

}  // namespace wpxconv::detail
