#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Checks BGCode streams and containers more strictly than the decoder needs:
// every record kind, code and letter, every entry's checksum nibble, every
// descriptor against the file's size, and a compressed section's gzip member.
class BGCodeVerifier {
public:
    struct Damage {
        std::uint64_t offset;  // where the damage is, in the file (or the inflated section)
        std::string what;
    };

    struct StreamSummary {
        std::uint64_t entries = 0;
        std::uint64_t comments = 0;
        std::uint64_t commands = 0;
        std::optional<Damage> damage;  // the first one; the walk stops there
    };

    // Walks a whole BGCode stream, master header first. Offsets in the
    // summary are counted from offsetBase.
    StreamSummary verifyStream(const std::uint8_t* stream, std::size_t size, std::uint64_t offsetBase) const;

    // Writes the report of a BGCode file or a container and returns whether it is intact.
    bool reportStreamFile(const std::vector<std::uint8_t>& file, const std::string& name, std::ostream& report) const;
    bool reportContainer(const std::vector<std::uint8_t>& file, const std::string& name, std::ostream& report) const;
};
