// The streaming core in memory: the entry decoder fed pieces of every size,
// the entries of a stream cut anywhere given whole, the two walks over a section's stream, the pieces the text comes
// in, and the reading of a container from a file or a pipe.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bgcode/bgcodedecoder.h"
#include "bgcode/wholeentries.h"
#include "container/containerinput.h"
#include "container/sectionstream.h"
#include "containerbuilder.h"
#include "pipeline/streamdecoding.h"
#include "scratchdir.h"

using namespace wpxconv::detail;

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

constexpr std::uint64_t noLineLimit = std::numeric_limits<std::uint64_t>::max();

// The stream of entries, each with the nibble the encoders give it.
Bytes streamOf(const std::string& entries) {
    Bytes stream = bgcodeMasterHeader();
    const Bytes body = hexBytes(entries);
    stream.insert(stream.end(), body.begin(), body.end());
    return withChecksumNibbles(stream);
}

// A comment entry of length stored bytes, each 'a' - 0x20.
std::string commentEntryHex(std::uint16_t length) {
    Bytes entry = {0xC0, 0x0F, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
    entry.insert(entry.end(), length, 0x41);
    return toHex(entry) + " ";
}

// Every kind of entry once, a long comment among them, and the text the
// format gives for them.
struct SampleStream {
    Bytes stream;
    std::string text;
    std::uint64_t lineCount;
};

SampleStream sampleStream() {
    const std::string entries =
        "C0 20 00 01 97 41 28 00 00 98 C0 40 00 00 "  // G1 X10.5 Y-3
        "C0 00 00 1C "                                // G28
        "C3 0F 00 03 00 48 49 "                       // "; hi"
        "C0 01 FF FF "                                // M65535
        "C0 0F 00 00 " +                              // ";"
        commentEntryHex(300) +                        // ";" and 300 'a'
        "C0 12 00 01 93 3F 80 00 00 "                 // T1 T1.0
        "C0 03 00 07";                                // D7
    return {streamOf(entries),
            "G1 X10.500000 Y-3.000000\nG28\n; hi\nM65535\n;\n;" + std::string(300, 'a') + "\nT1 T1.000000\nD7\n", 8};
}

struct Decoded {
    std::string text;
    std::uint64_t lineCount = 0;
    std::uint64_t streamPosition = 0;
};

// Feeds stream to one decoder in pieces ending at the given offsets (and at
// the end), emptying a room of roomSize whenever the decoder stops.
Decoded decodeCutAt(const Bytes& stream, const std::vector<std::size_t>& cuts, std::size_t roomSize = maxLineLength) {
    BGCodeDecoder decoder;
    Decoded decoded;
    std::vector<char> room(roomSize);
    std::size_t start = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(stream.size());
    for (const std::size_t end : ends) {
        ByteInput input{stream.data() + start, end - start};
        do {
            TextRoom output{room.data(), room.size()};
            decoder.decode(input, output, noLineLimit);
            decoded.text.append(room.data(), static_cast<std::size_t>(output.next - room.data()));
        } while (input.available > 0 || decoder.holdsWholeEntry());
        start = end;
    }
    decoder.finish();
    decoded.lineCount = decoder.lineCount();
    decoded.streamPosition = decoder.streamPosition();
    return decoded;
}

std::vector<std::size_t> cutsEvery(std::size_t pieceSize, std::size_t size) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = pieceSize; at < size; at += pieceSize) cuts.push_back(at);
    return cuts;
}

TEST(StreamDecoder, GivesTheLinesOfEveryEntryKind) {
    const SampleStream sample = sampleStream();
    const Decoded whole = decodeCutAt(sample.stream, {});
    EXPECT_EQ(whole.text, sample.text);
    EXPECT_EQ(whole.lineCount, sample.lineCount);
    EXPECT_EQ(whole.streamPosition, sample.stream.size());
}

TEST(StreamDecoder, CutAnywhereGivesTheUncutText) {
    const SampleStream sample = sampleStream();
    for (const std::size_t pieceSize : {1, 2, 3, 5, 7, 11, 16, 17, 64, 301}) {
        SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
        const Decoded cut = decodeCutAt(sample.stream, cutsEvery(pieceSize, sample.stream.size()));
        EXPECT_EQ(cut.text, sample.text);
        EXPECT_EQ(cut.lineCount, sample.lineCount);
    }
    for (std::size_t split = 0; split <= sample.stream.size(); ++split) {
        const Decoded cut = decodeCutAt(sample.stream, {split});
        ASSERT_EQ(cut.text, sample.text) << "split at " << split;
        ASSERT_EQ(cut.streamPosition, sample.stream.size()) << "split at " << split;
    }
}

TEST(StreamDecoder, CheckingCutAnywhereCountsTheSameLines) {
    const SampleStream sample = sampleStream();
    for (std::size_t split = 0; split <= sample.stream.size(); ++split) {
        BGCodeDecoder decoder;
        ByteInput first{sample.stream.data(), split};
        ByteInput second{sample.stream.data() + split, sample.stream.size() - split};
        decoder.check(first, noLineLimit);
        decoder.check(second, noLineLimit);
        EXPECT_EQ(first.available + second.available, 0u);
        decoder.finish();
        ASSERT_EQ(decoder.lineCount(), sample.lineCount) << "split at " << split;
    }
}

TEST(StreamDecoder, ALineGoesOutOnlyWhenItsLongestTextFits) {
    // "G1 X10.5 Y-3" may take 1 + 10 + 2 * (2 + 48) + 1 = 112 characters; its text is 25.
    const Bytes stream = streamOf("C0 20 00 01 97 41 28 00 00 98 C0 40 00 00 C0 00 00 1C");
    BGCodeDecoder decoder;
    ByteInput input{stream.data(), stream.size()};
    std::vector<char> room(4 + 112);
    TextRoom tooSmall{room.data(), 111};
    decoder.decode(input, tooSmall, noLineLimit);
    EXPECT_EQ(tooSmall.room, 111u);                  // nothing written,
    EXPECT_EQ(input.available, stream.size() - 16);  // nothing but the master header taken
    TextRoom enough{room.data(), 112};
    decoder.decode(input, enough, noLineLimit);
    EXPECT_EQ(std::string(room.data(), 29), "G1 X10.500000 Y-3.000000\nG28\n");  // G28 may take 12
    EXPECT_EQ(decoder.lineCount(), 2u);

    // An entry held from an earlier piece waits too, and goes on without more input.
    const Bytes split = streamOf("C0 00 00 1C C0 20 00 01 97 41 28 00 00 98 C0 40 00 00");
    BGCodeDecoder holding;
    ByteInput head{split.data(), split.size() - 3};
    ByteInput tail{split.data() + split.size() - 3, 3};
    TextRoom small{room.data(), 20};
    holding.decode(head, small, noLineLimit);
    holding.decode(tail, small, noLineLimit);
    EXPECT_TRUE(holding.holdsWholeEntry());
    ByteInput none;
    TextRoom more{small.next, 112};
    holding.decode(none, more, noLineLimit);
    EXPECT_EQ(std::string(room.data(), 29), "G28\nG1 X10.500000 Y-3.000000\n");
    EXPECT_FALSE(holding.holdsWholeEntry());
}

TEST(StreamDecoder, StopsAtTheLineLimit) {
    const SampleStream sample = sampleStream();
    BGCodeDecoder decoder;
    ByteInput input{sample.stream.data(), sample.stream.size()};
    std::vector<char> room(maxLineLength);
    TextRoom output{room.data(), room.size()};
    decoder.decode(input, output, 0);
    EXPECT_EQ(decoder.streamPosition(), 16u);  // the master header is no line
    decoder.decode(input, output, 2);
    EXPECT_EQ(std::string(room.data(), static_cast<std::size_t>(output.next - room.data())),
              "G1 X10.500000 Y-3.000000\nG28\n");
    EXPECT_EQ(decoder.lineCount(), 2u);
    EXPECT_EQ(decoder.streamPosition(), 16u + 14 + 4);
    EXPECT_EQ(input.available, sample.stream.size() - decoder.streamPosition());
}

struct RejectionCase {
    const char* title;
    std::string entries;
    std::uint64_t linesBefore;  // lines decoded before the error
    bool letterError;           // "map::at" rather than "Binary G-code data is truncated."
};

TEST(StreamDecoder, RejectsTheSameWhereverTheStreamIsCut) {
    const RejectionCase cases[] = {
        {"code 5, whole", "C0 00 00 1C C5 05 00 01", 1, true},
        {"code 14 with an argument, whole", "C0 00 00 1C C0 1E 00 01 97 3F 80 00 00", 1, true},
        {"code 5 with its argument cut: the cut counts", "C0 00 00 1C C0 15 00 01 97 3F 80", 1, false},
        {"header cut", "C0 00 00 1C C0 00", 1, false},
        {"argument cut", "C0 10 00 01 97 3F 80 00", 0, false},
        {"comment cut", "C0 0F 00 05 00 4D 4F", 0, false},
    };
    for (const RejectionCase& testCase : cases) {
        const Bytes stream = streamOf(testCase.entries);
        for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{3}, stream.size()}) {
            SCOPED_TRACE(std::string(testCase.title) + ", pieces of " + std::to_string(pieceSize));
            BGCodeDecoder decoder;
            std::vector<char> room(maxLineLength);
            const auto decodeAll = [&] {
                for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
                    ByteInput input{stream.data() + at, std::min(pieceSize, stream.size() - at)};
                    TextRoom output{room.data(), room.size()};
                    decoder.decode(input, output, noLineLimit);
                }
                decoder.finish();
            };
            if (testCase.letterError) {
                EXPECT_THAT(decodeAll, ThrowsMessage<std::out_of_range>(StrEq("map::at")));
            } else {
                EXPECT_THAT(decodeAll, ThrowsMessage<std::runtime_error>(StrEq("Binary G-code data is truncated.")));
            }
            EXPECT_EQ(decoder.lineCount(), testCase.linesBefore);
        }
    }
    // A stream that ends inside its master header is cut short; one of no bytes at all holds no entry.
    const Bytes header = bgcodeMasterHeader();
    const Bytes shortStream(header.begin(), header.begin() + 10);
    EXPECT_THAT([&] { decodeCutAt(shortStream, {3}); },
                ThrowsMessage<std::runtime_error>(StrEq("Binary G-code data is truncated.")));
    EXPECT_EQ(decodeCutAt({}, {}).lineCount, 0u);
}

TEST(StreamDecoder, CheckingAnEntryRefusesTheCodesWithoutALetter) {
    // Codes 0 to 3 are G, M, T and D, 15 a comment; the rest have no letter.
    for (std::uint8_t code = 0; code < 16; ++code) {
        SCOPED_TRACE(static_cast<int>(code));
        const Bytes stream = streamOf("C0 0" + std::string(1, "0123456789ABCDEF"[code]) + " 00 00");
        const std::uint8_t* const entry = stream.data() + 16;
        if (code <= 3 || code == 15) {
            EXPECT_NO_THROW(BGCodeDecoder::checkEntry(entry, 4));
        } else {
            EXPECT_THAT([&] { BGCodeDecoder::checkEntry(entry, 4); },
                        ThrowsMessage<std::out_of_range>(StrEq("map::at")));
        }
    }
}

// A stream that breaks one rule of what the encoders write, every other bit
// of it as they would write it: each nibble is the one its entry sums to,
// unless the nibble is the fault.
struct DamageCase {
    const char* title;
    Bytes stream;
};

Bytes withByte(Bytes stream, std::size_t offset, std::uint8_t value) {
    stream.at(offset) = value;
    return stream;
}

std::vector<DamageCase> damageCases() {
    // G28, then G1 X1 (its argument's first byte at 16 + 4 + 4), then "; hi".
    const Bytes sound = streamOf("C0 00 00 1C C0 10 00 01 97 3F 80 00 00 C0 0F 00 03 00 48 49");
    const std::size_t move = 16 + 4;
    const std::size_t comment = move + 9;
    return {
        {"version 2 in the master header", withByte(sound, 8, 0x02)},
        {"a signature byte", withByte(sound, 0, 'b')},
        {"no master header: zeros", Bytes(1000, 0x00)},
        // 0xA0 is kind 5; 0xD0 kind 6 with the reserved bit.
        {"the header kind", withChecksumNibbles(withByte(sound, move, 0xA0))},
        {"the reserved bit", withChecksumNibbles(withByte(sound, move, 0xD0))},
        {"a comment with an argument count", withChecksumNibbles(withByte(sound, comment + 1, 0x1F))},
        // 0x17 is kind 0 with X; 0x9A kind 4 with letter index 26.
        {"the argument kind", withChecksumNibbles(withByte(sound, move + 4, 0x17))},
        {"a letter past Z", withChecksumNibbles(withByte(sound, move + 4, 0x9A))},
        {"the nibble", withByte(sound, move, static_cast<std::uint8_t>(sound[move] ^ 0x01))},
        // 0xEA is the line feed less 0x20: "; h" and a line feed.
        {"a comment byte of a line feed", withChecksumNibbles(withByte(sound, comment + 6, 0xEA))},
    };
}

TEST(StreamDecoder, RefusesEveryFaultTheEncodersNeverWriteWhereverTheStreamIsCut) {
    for (const DamageCase& testCase : damageCases()) {
        for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{5}, testCase.stream.size()}) {
            SCOPED_TRACE(std::string(testCase.title) + ", pieces of " + std::to_string(pieceSize));
            EXPECT_THAT([&] { decodeCutAt(testCase.stream, cutsEvery(pieceSize, testCase.stream.size())); },
                        ThrowsMessage<std::runtime_error>(StrEq("Binary G-code data is damaged.")));
        }
        SCOPED_TRACE(testCase.title);
        MemoryBytes bytes(testCase.stream);
        SectionStream section(bytes, {0, testCase.stream.size()}, false);
        EXPECT_THAT(
            [&] {
                checkStream(
                    section, [](std::uint64_t) {}, [](std::uint64_t) {});
            },
            ThrowsMessage<std::runtime_error>(StrEq("Binary G-code data is damaged.")));
    }
}

TEST(StreamDecoder, AHeaderWithAFaultIsRefusedBeforeTheSizeItClaims) {
    // A comment header with the reserved bit claims 0xFFFF bytes that never come.
    const Bytes stream = streamOf("C0 00 00 1C D0 0F FF FF 41");
    EXPECT_THAT([&] { decodeCutAt(stream, {stream.size() - 2}); },
                ThrowsMessage<std::runtime_error>(StrEq("Binary G-code data is damaged.")));
    MemoryBytes bytes(stream);
    SectionStream section(bytes, {0, stream.size()}, false);
    EXPECT_THAT(
        [&] {
            checkStream(
                section, [](std::uint64_t) {}, [](std::uint64_t) {});
        },
        ThrowsMessage<std::runtime_error>(StrEq("Binary G-code data is damaged.")));
}

// Entries of every kind as the format lays them out, one with a code that
// has no letter (the walk looks at sizes alone), and the stream they make.
struct EntryList {
    std::vector<Bytes> entries;
    std::vector<std::size_t> offsets;  // of each in the stream
    Bytes stream;                      // the master header, then the entries
};

EntryList sampleEntries() {
    const std::string entries[] = {
        "C0 20 00 01 97 41 28 00 00 98 C0 40 00 00",  // G1 X10.5 Y-3: 4 + 2 * 5 bytes
        "C0 00 00 1C",                                // G28
        "C3 0F 00 03 00 48 49",                       // "; hi": 4 + 3 bytes
        "C0 0F 00 00",                                // ";"
        commentEntryHex(300),                         // 4 + 300 bytes
        "C5 05 00 01",                                // code 5, no arguments
        "C0 12 00 01 93 3F 80 00 00",                 // T1 T1.0
    };
    EntryList list{{}, {}, bgcodeMasterHeader()};
    for (const std::string& hex : entries) {
        list.entries.push_back(hexBytes(hex));
        list.offsets.push_back(list.stream.size());
        list.stream.insert(list.stream.end(), list.entries.back().begin(), list.entries.back().end());
    }
    return list;
}

struct Walked {
    std::vector<Bytes> entries;
    std::vector<bool> inPlace;  // of each, whether it was given where it lies in its piece
    Bytes heldAtTheEnd;
};

// The entries of stream handed over in pieces ending at cuts (and at its end).
Walked walkCutAt(const EntryList& list, const Bytes& stream, const std::vector<std::size_t>& cuts) {
    WholeEntries entries(bgCodeMasterHeaderSize);
    Walked walked;
    std::size_t start = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(stream.size());
    for (const std::size_t end : ends) {
        ByteInput input{stream.data() + start, end - start};
        entries.walk(input, [&](std::span<const std::uint8_t> entry) {
            const std::size_t index = walked.entries.size();
            walked.inPlace.push_back(index < list.offsets.size() &&
                                     entry.data() == stream.data() + list.offsets[index]);
            walked.entries.emplace_back(entry.begin(), entry.end());
            return true;
        });
        EXPECT_EQ(input.available, 0u);
        start = end;
    }
    walked.heldAtTheEnd.assign(entries.heldStart().begin(), entries.heldStart().end());
    return walked;
}

// Of each entry, whether no cut falls inside it.
std::vector<bool> uncutEntries(const EntryList& list, const std::vector<std::size_t>& cuts) {
    std::vector<bool> uncut;
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        const std::size_t begin = list.offsets[i];
        const std::size_t end = begin + list.entries[i].size();
        uncut.push_back(
            std::none_of(cuts.begin(), cuts.end(), [&](std::size_t cut) { return begin < cut && cut < end; }));
    }
    return uncut;
}

TEST(WholeEntries, ACutAtAnyByteGivesTheUncutEntries) {
    const EntryList list = sampleEntries();
    // Every position from inside the master header to past the last entry.
    for (std::size_t cut = 0; cut <= list.stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Walked walked = walkCutAt(list, list.stream, {cut});
        EXPECT_EQ(walked.entries, list.entries);
        EXPECT_EQ(walked.inPlace, uncutEntries(list, {cut}));  // only the cut one is gathered
        EXPECT_TRUE(walked.heldAtTheEnd.empty());
    }
}

TEST(WholeEntries, AnEntryGatheredFromManyPieces) {
    const EntryList list = sampleEntries();
    for (const std::size_t pieceSize : {1, 2, 3, 5, 16, 17, 64, 303}) {
        SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
        const std::vector<std::size_t> cuts = cutsEvery(pieceSize, list.stream.size());
        const Walked walked = walkCutAt(list, list.stream, cuts);
        EXPECT_EQ(walked.entries, list.entries);
        EXPECT_EQ(walked.inPlace, uncutEntries(list, cuts));
        EXPECT_TRUE(walked.heldAtTheEnd.empty());
    }
}

TEST(WholeEntries, KeepsTheStartOfTheEntryTheEndCuts) {
    const EntryList list = sampleEntries();
    const std::size_t last = list.offsets.back();
    struct Case {
        std::size_t streamSize;
        std::size_t entriesGiven;
        std::size_t heldSize;
    };
    const Case cases[] = {
        {10, 0, 0},                                   // inside the master header: nothing is an entry yet
        {16, 0, 0},                                   // the master header alone
        {16 + 3, 0, 3},                               // a header short of its last byte
        {16 + 13, 0, 13},                             // the first entry short of its last byte
        {last + 1, list.entries.size() - 1, 1},       // one byte of the last
        {last + 8, list.entries.size() - 1, 8},       // all but its last byte
        {list.stream.size(), list.entries.size(), 0}  // whole
    };
    for (const Case& testCase : cases) {
        const Bytes stream(list.stream.begin(), list.stream.begin() + static_cast<long>(testCase.streamSize));
        for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, stream.size()}) {
            SCOPED_TRACE(std::to_string(testCase.streamSize) + " bytes in pieces of " + std::to_string(pieceSize));
            const Walked walked = walkCutAt(list, stream, cutsEvery(pieceSize, stream.size()));
            EXPECT_EQ(walked.entries.size(), testCase.entriesGiven);
            const auto heldFrom = stream.end() - static_cast<long>(testCase.heldSize);
            EXPECT_EQ(walked.heldAtTheEnd, Bytes(heldFrom, stream.end()));
        }
    }
}

TEST(WholeEntries, StopsWhereTheTakerSays) {
    const EntryList list = sampleEntries();
    WholeEntries entries(bgCodeMasterHeaderSize);
    ByteInput input{list.stream.data(), list.stream.size()};
    std::vector<Bytes> taken;
    const auto takeTwo = [&](std::span<const std::uint8_t> entry) {
        taken.emplace_back(entry.begin(), entry.end());
        return taken.size() % 2 != 0;
    };
    entries.walk(input, takeTwo);
    EXPECT_EQ(input.next, list.stream.data() + list.offsets[2]);  // the third is still to come
    while (input.available > 0) entries.walk(input, takeTwo);
    EXPECT_EQ(taken, list.entries);
}

TEST(WholeEntries, RunsGoOnUpToTheEntryThatReachesTheWantedSize) {
    const EntryList list = sampleEntries();
    for (const std::size_t wanted : {std::size_t{1}, std::size_t{18}, std::size_t{19}, std::size_t{400}}) {
        // The runs the entries make, those lying in one piece together up
        // to the one with which they reach wanted bytes.
        const std::size_t cut = list.offsets[4] + 100;  // inside the long comment
        std::vector<std::vector<Bytes>> expected;
        std::size_t runSize = wanted;
        for (std::size_t i = 0; i < list.entries.size(); ++i) {
            const bool startsPiece = list.offsets[i] < cut && cut < list.offsets[i] + list.entries[i].size();
            const bool afterGathered = i > 0 && list.offsets[i - 1] < cut && cut < list.offsets[i];
            if (runSize >= wanted || startsPiece || afterGathered) {
                expected.emplace_back();
                runSize = 0;
            }
            expected.back().push_back(list.entries[i]);
            runSize += list.entries[i].size();
        }
        SCOPED_TRACE("runs of " + std::to_string(wanted));
        WholeEntries entries(bgCodeMasterHeaderSize);
        std::vector<std::vector<Bytes>> runs;
        for (const auto& [from, to] : {std::pair{std::size_t{0}, cut}, std::pair{cut, list.stream.size()}}) {
            ByteInput input{list.stream.data() + from, to - from};
            while (true) {
                const WholeEntries::Run run = entries.nextRun(input, wanted);
                if (run.entryCount == 0) break;
                std::vector<Bytes> split;
                WholeEntries again(0);
                ByteInput runInput{run.bytes.data(), run.bytes.size()};
                again.walk(runInput, [&](std::span<const std::uint8_t> entry) {
                    split.emplace_back(entry.begin(), entry.end());
                    return true;
                });
                EXPECT_EQ(split.size(), run.entryCount);
                runs.push_back(split);
            }
            EXPECT_EQ(input.available, 0u);
        }
        EXPECT_EQ(runs, expected);
    }
}

// N entries of 9 bytes, "G1 X1": piece boundaries of a power of two fall inside them.
// Its checksum nibble is 9: 0xFF and the bytes but the last make 806, 0x29 modulo 255.
Bytes moves(std::size_t count) {
    Bytes stream = bgcodeMasterHeader();
    for (std::size_t i = 0; i < count; ++i)
        stream.insert(stream.end(), {0xC9, 0x10, 0x00, 0x01, 0x97, 0x3F, 0x80, 0x00, 0x00});
    return stream;
}

std::vector<std::uint64_t> markedPositions(const Bytes& section, bool compressed, CheckedStream* checked = nullptr) {
    MemoryBytes container(section);
    SectionStream stream(container, {0, section.size()}, compressed);
    std::vector<std::uint64_t> positions;
    const CheckedStream result = checkStream(
        stream, [&](std::uint64_t position) { positions.push_back(position); }, [](std::uint64_t) {});
    if (checked != nullptr) *checked = result;
    return positions;
}

TEST(CheckWalk, MarksEveryTenThousandthLineThatHasAByte) {
    struct Case {
        std::size_t entries;
        std::vector<std::uint64_t> positions;
    };
    const Case cases[] = {
        {0, {}},
        {1, {16}},
        {10000, {16}},  // line 10000 does not exist
        {10001, {16, 16 + 9 * 10000}},
        {250000, {16, 16 + 9 * 10000, 16 + 9 * 20000, 16 + 9 * 30000}},
    };
    for (const Case& testCase : cases) {
        const Bytes stream = moves(testCase.entries);
        for (const bool compressed : {false, true}) {
            SCOPED_TRACE(std::to_string(testCase.entries) + (compressed ? " entries, compressed" : " entries"));
            CheckedStream checked;
            const std::vector<std::uint64_t> positions =
                markedPositions(compressed ? gzipOf(stream) : stream, compressed, &checked);
            const std::size_t shown = std::min<std::size_t>(positions.size(), testCase.positions.size());
            EXPECT_EQ(std::vector<std::uint64_t>(positions.begin(), positions.begin() + static_cast<long>(shown)),
                      testCase.positions);
            EXPECT_EQ(positions.size(), (testCase.entries + 9999) / 10000);
            EXPECT_EQ(checked.lineCount, testCase.entries);
            EXPECT_EQ(checked.streamLength, stream.size());
        }
    }
}

// A member whose header carries a CRC of its own (FLG.FHCRC): the 10-byte
// header, the low 16 bits of its CRC-32, raw deflate data, then the CRC-32
// and the length of data, little-endian.
Bytes gzipWithHeaderCrc(const Bytes& data) {
    Bytes member = hexBytes("1F 8B 08 02 00 00 00 00 00 03");
    const uLong headerCrc = crc32(0, member.data(), static_cast<uInt>(member.size()));
    member.insert(member.end(), {static_cast<std::uint8_t>(headerCrc), static_cast<std::uint8_t>(headerCrc >> 8)});
    const Bytes deflated = rawDeflate(data, 6);
    member.insert(member.end(), deflated.begin(), deflated.end());
    const uLong dataCrc = crc32(0, data.data(), static_cast<uInt>(data.size()));
    for (const std::uint64_t field : {std::uint64_t{dataCrc}, std::uint64_t{data.size()}}) {
        for (int i = 0; i < 4; ++i) member.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
    }
    return member;
}

TEST(CheckWalk, DamageToTheMemberOutranksABadEntryAndReportsNothing) {
    Bytes withBadEntry = moves(300000);
    withBadEntry.insert(withBadEntry.end(), {0xC5, 0x05, 0x00, 0x01});  // code 5
    const Bytes tail = moves(300000);
    withBadEntry.insert(withBadEntry.end(), tail.begin() + 16, tail.end());
    const Bytes sound = moves(300000);
    const auto flipped = [](Bytes member, std::size_t fromEnd) {
        member[member.size() - fromEnd] ^= 0x01;
        return member;
    };
    const std::string general = "General error during gzip inflation.";
    struct Case {
        const char* title;
        Bytes member;
        std::string message;  // empty: no error
        std::uint64_t streamLength;
    };
    const Case cases[] = {
        {"a bad entry in a sound member", gzipOf(withBadEntry), "map::at", withBadEntry.size()},
        {"a bad entry, the CRC-32 damaged", flipped(gzipOf(withBadEntry), 6), general, 0},
        {"the CRC-32 damaged", flipped(gzipOf(sound), 6), general, 0},
        {"the length damaged", flipped(gzipOf(sound), 2), general, 0},
        {"a header CRC", gzipWithHeaderCrc(sound), "", sound.size()},
        {"a bad entry behind a header CRC", gzipWithHeaderCrc(withBadEntry), "map::at", withBadEntry.size()},
        {"the CRC-32 damaged behind a header CRC", flipped(gzipWithHeaderCrc(sound), 6), general, 0},
    };
    Bytes badHeaderCrc = gzipWithHeaderCrc(sound);
    badHeaderCrc[10] ^= 0x01;
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({"the header CRC damaged", badHeaderCrc, general, 0});
    for (const Case& testCase : all) {
        // The control: zlib refuses the members that are damaged, and only those.
        if (testCase.streamLength == 0) {
            EXPECT_THROW(inflateGzip(testCase.member), std::runtime_error) << testCase.title;
        } else {
            EXPECT_EQ(inflateGzip(testCase.member).size(), testCase.streamLength) << testCase.title;
        }
    }
    for (const Case& testCase : all) {
        for (const auto checks : {SectionStream::MemberChecks::made, SectionStream::MemberChecks::madeByReader}) {
            SCOPED_TRACE(std::string(testCase.title) +
                         (checks == SectionStream::MemberChecks::made ? ", checked by zlib" : ", checked beside it"));
            MemoryBytes container(testCase.member);
            SectionStream stream(container, {0, testCase.member.size()}, true, checks);
            std::vector<std::uint64_t> lengthsGiven;
            const auto walk = [&] {
                checkStream(
                    stream, [](std::uint64_t) {}, [&](std::uint64_t length) { lengthsGiven.push_back(length); });
            };
            if (testCase.message.empty()) {
                EXPECT_NO_THROW(walk());
            } else if (testCase.message == "map::at") {
                EXPECT_THAT(walk, ThrowsMessage<std::out_of_range>(StrEq(testCase.message)));
            } else {
                EXPECT_THAT(walk, ThrowsMessage<std::runtime_error>(StrEq(testCase.message)));
            }
            const std::vector<std::uint64_t> expected = testCase.streamLength == 0
                                                            ? std::vector<std::uint64_t>{}
                                                            : std::vector<std::uint64_t>{testCase.streamLength};
            EXPECT_EQ(lengthsGiven, expected);
        }
    }
}

struct TextPieces {
    std::vector<DecodedText::Piece> pieces;
    std::vector<std::string> texts;
    std::string text;
    std::uint64_t lineCount = 0;
};

TextPieces piecesOf(const Bytes& section, bool compressed, unsigned workerCount = 2) {
    MemoryBytes container(section);
    SectionStream stream(container, {0, section.size()}, compressed);
    DecodedText decoded(stream, workerCount);
    TextPieces result;
    for (DecodedText::Piece piece = decoded.next(); !piece.text.empty(); piece = decoded.next()) {
        result.pieces.push_back(piece);
        result.texts.emplace_back(piece.text);
        result.text += piece.text;
    }
    EXPECT_TRUE(decoded.next().text.empty());  // the end stays the end
    result.lineCount = decoded.lineCount();
    return result;
}

TEST(DecodedText, PiecesEndAtMarkedLinesWhateverTheThreads) {
    // 25000 lines, every 50th a comment of 40000 characters: text that
    // fills many pieces between two marked lines.
    const Bytes comment = hexBytes(commentEntryHex(40000));
    const Bytes home = hexBytes("C0 00 00 1C");
    Bytes stream = bgcodeMasterHeader();
    std::string expected;
    for (int line = 0; line < 25000; ++line) {
        const Bytes& entry = line % 50 == 7 ? comment : home;
        stream.insert(stream.end(), entry.begin(), entry.end());
        expected += line % 50 == 7 ? ";" + std::string(40000, 'a') + "\n" : "G28\n";
    }
    for (const bool compressed : {false, true}) {
        for (const unsigned workers : {0u, 1u, 2u, 7u}) {
            SCOPED_TRACE(std::string(compressed ? "compressed" : "plain") + ", workers " + std::to_string(workers));
            const TextPieces got = piecesOf(compressed ? gzipOf(stream) : stream, compressed, workers);
            EXPECT_TRUE(got.text == expected);
            EXPECT_EQ(got.lineCount, 25000u);
            ASSERT_FALSE(got.pieces.empty());
            EXPECT_EQ(got.texts[0], "G28\n");  // line 0 alone

            std::vector<std::uint64_t> marks;
            std::size_t textBefore = 0;
            for (std::size_t i = 0; i < got.pieces.size(); ++i) {
                EXPECT_LE(got.texts[i].size(), DecodedText::maxPieceSize);
                textBefore += got.texts[i].size();
                if (!got.pieces[i].endsMarkedLine) continue;
                marks.push_back(got.pieces[i].markedLine);
                // The text up to the end of the marked line, and no more.
                const std::uint64_t line = got.pieces[i].markedLine;
                EXPECT_EQ(std::count(expected.begin(), expected.begin() + static_cast<long>(textBefore), '\n'),
                          static_cast<long>(line + 1));
                EXPECT_EQ(expected[textBefore - 1], '\n');
            }
            EXPECT_EQ(marks, (std::vector<std::uint64_t>{0, 10000, 20000}));
            EXPECT_GT(got.pieces.size(), 20u);  // the buffers are far smaller than the text
        }
    }
}

TEST(DecodedText, NoLinesGiveNoPiece) {
    EXPECT_TRUE(piecesOf(bgcodeMasterHeader(), false).pieces.empty());
    EXPECT_TRUE(piecesOf(gzipOf(bgcodeMasterHeader()), true).pieces.empty());
    EXPECT_TRUE(piecesOf({}, false).pieces.empty());
}

// A container whose reads fail from an offset on, as a file does at a bad sector.
class FailingFrom final : public ContainerBytes {
public:
    FailingFrom(const Bytes& bytes, std::uint64_t failingOffset) : bytes(bytes), failingOffset(failingOffset) {}
    std::uint64_t size() const override { return bytes.size(); }
    void read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
        if (offset + count > failingOffset) throw std::runtime_error("Couldn't read input file.");
        std::copy_n(bytes.begin() + static_cast<long>(offset), count, out);
    }

private:
    const Bytes& bytes;
    std::uint64_t failingOffset;
};

// A stream whose line `line` (from 0) starts at offset: G28 entries and four
// comments to make up the bytes before it, then "G1 X1" entries.
Bytes streamWithLineAt(std::size_t line, std::size_t offset) {
    constexpr std::size_t commentCount = 4;
    const Bytes home = hexBytes("C0 00 00 1C");
    Bytes stream = bgcodeMasterHeader();
    for (std::size_t i = 0; i < line - commentCount; ++i) stream.insert(stream.end(), home.begin(), home.end());
    const std::size_t commentBytes = offset - stream.size();  // each comment: 4 header bytes and its length
    for (std::size_t i = 0; i < commentCount; ++i) {
        const std::size_t size = i + 1 < commentCount
                                     ? commentBytes / commentCount
                                     : commentBytes - (commentCount - 1) * (commentBytes / commentCount);
        const Bytes comment = hexBytes(commentEntryHex(static_cast<std::uint16_t>(size - 4)));
        stream.insert(stream.end(), comment.begin(), comment.end());
    }
    const Bytes tail = moves(100);
    stream.insert(stream.end(), tail.begin() + 16, tail.end());
    return withChecksumNibbles(stream);
}

TEST(CheckWalk, MarksALineWhoseFirstBytesCameBeforeAFailingRead) {
    // The check reads a plain stream in pieces of 256 KiB. Line 10000 starts
    // a few bytes before the end of the first, and reading the second fails:
    // the line is marked before the failure once a byte of it was read.
    constexpr std::size_t pieceSize = std::size_t{256} << 10;
    struct Case {
        std::size_t bytesBeforeTheFailure;  // of the marked line's entry
        std::vector<std::uint64_t> marks;
    };
    const Case cases[] = {
        {1, {16, pieceSize - 1}},  // a byte of its header
        {3, {16, pieceSize - 3}},
        {4, {16, pieceSize - 4}},  // its header, without its argument
        {0, {16}},                 // none of it
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(std::to_string(testCase.bytesBeforeTheFailure) + " bytes before the failure");
        const Bytes stream = streamWithLineAt(10000, pieceSize - testCase.bytesBeforeTheFailure);
        ASSERT_GT(stream.size(), pieceSize);
        FailingFrom failing(stream, pieceSize);
        SectionStream section(failing, {0, stream.size()}, false);
        std::vector<std::uint64_t> marks;
        const auto walk = [&] {
            checkStream(
                section, [&](std::uint64_t position) { marks.push_back(position); }, [](std::uint64_t) {});
        };
        EXPECT_THAT(walk, ThrowsMessage<std::runtime_error>(StrEq("Couldn't read input file.")));
        EXPECT_EQ(marks, testCase.marks);
    }
}

struct EndedText {
    std::string text;
    std::string error;
};

EndedText textUntilTheEnd(ContainerBytes& container, unsigned workerCount) {
    SectionStream stream(container, {0, container.size()}, false);
    DecodedText decoded(stream, workerCount);
    EndedText ended;
    try {
        for (DecodedText::Piece piece = decoded.next(); !piece.text.empty(); piece = decoded.next()) {
            ended.text += piece.text;
        }
    } catch (const std::exception& error) {
        ended.error = error.what();
    }
    return ended;
}

TEST(DecodedText, ThrowsWhatEndsTheStreamOnceTheTextBeforeItIsHandedOut) {
    const Bytes stream = moves(300000);  // 2.7 MB: many jobs for the workers
    std::string expected;
    const std::string line = "G1 X1.000000\n";  // each entry's line
    for (int entry = 0; entry < 300000; ++entry) expected += line;

    const Bytes cutShort(stream.begin(), stream.end() - 3);
    MemoryBytes cut(cutShort);
    for (const unsigned workers : {0u, 1u, 2u, 7u}) {
        const EndedText got = textUntilTheEnd(cut, workers);
        EXPECT_EQ(got.error, "Binary G-code data is truncated.") << workers;
        EXPECT_TRUE(got.text == expected.substr(0, expected.size() - line.size())) << workers;  // all but the cut one
    }

    for (const std::uint64_t failingOffset : {std::uint64_t{10}, std::uint64_t{1} << 20, stream.size() - 1}) {
        SCOPED_TRACE("reads fail from " + std::to_string(failingOffset));
        FailingFrom failing(stream, failingOffset);
        const EndedText alone = textUntilTheEnd(failing, 0);
        EXPECT_EQ(alone.error, "Couldn't read input file.");
        // Nothing read at or past the failing offset.
        EXPECT_LE(alone.text.size(), failingOffset / 9 * line.size());
        EXPECT_TRUE(expected.starts_with(alone.text));
        for (const unsigned workers : {1u, 2u, 7u}) {
            const EndedText got = textUntilTheEnd(failing, workers);
            EXPECT_EQ(got.error, alone.error) << workers;
            EXPECT_TRUE(got.text == alone.text) << workers;
        }
    }
}

TEST(DecodedText, DroppedBeforeTheEndStopsItsThreads) {
    // As when writing the text fails: the jobs under way are left, without a hang.
    const Bytes stream = moves(300000);
    MemoryBytes container(stream);
    for (const unsigned workers : {1u, 2u, 7u}) {
        for (const int piecesTaken : {0, 1, 5}) {
            SectionStream section(container, {0, stream.size()}, false);
            DecodedText decoded(section, workers);
            for (int piece = 0; piece < piecesTaken; ++piece) EXPECT_FALSE(decoded.next().text.empty());
        }
    }
}

TEST(SectionStream, InflatesAsZlibDoesAndRefusesWhatZlibRefuses) {
    const Bytes stream = moves(200000);
    Bytes section = gzipOf(stream);
    const std::size_t memberSize = section.size();
    EXPECT_EQ(inflateGzip(section), stream);                  // the control
    section.insert(section.end(), {0x1F, 0x8B, 0x08, 0x00});  // bytes after the member are not read as one

    MemoryBytes container(section);
    for (const std::size_t room : {std::size_t{1} << 20, std::size_t{4093}}) {
        SectionStream inflated(container, {0, section.size()}, true);
        Bytes got;
        Bytes piece(room);
        while (const std::size_t size = inflated.read(piece.data(), piece.size())) {
            got.insert(got.end(), piece.begin(), piece.begin() + static_cast<long>(size));
        }
        EXPECT_TRUE(got == stream) << room;
        EXPECT_TRUE(inflated.ended());
    }

    const auto readAll = [](const Bytes& bytes,
                            SectionStream::MemberChecks checks = SectionStream::MemberChecks::made) {
        MemoryBytes source(bytes);
        SectionStream inflated(source, {0, bytes.size()}, true, checks);
        inflated.skipToEnd();
        return inflated.length();
    };
    const Bytes cut(section.begin(), section.begin() + static_cast<long>(memberSize - 1));
    EXPECT_THROW(inflateGzip(cut), std::runtime_error);
    EXPECT_THAT([&] { readAll(cut); }, ThrowsMessage<std::runtime_error>(StrEq("Buffer error during gzip inflation.")));
    Bytes badCrc(section.begin(), section.begin() + static_cast<long>(memberSize));
    badCrc[memberSize - 8] ^= 0x01;
    EXPECT_THROW(inflateGzip(badCrc), std::runtime_error);
    EXPECT_THAT([&] { readAll(badCrc); },
                ThrowsMessage<std::runtime_error>(StrEq("General error during gzip inflation.")));
    // A member checked before is not checked again: only its data is inflated.
    EXPECT_EQ(readAll(badCrc, SectionStream::MemberChecks::alreadyMade), stream.size());
}

TEST(ContainerInput, AFileAndAPipeGiveTheSameBytes) {
    ScratchDir dir;
    Bytes content(3 << 20);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    // A pipe is read on only past a container's master header.
    const Bytes header = wpxMasterHeader();
    std::copy(header.begin(), header.end(), content.begin());
    const std::string path = dir.write("container", content);
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        execl("/bin/sh", "sh", "-c", "cat \"$0\" > \"$1\"", path.c_str(), fifo.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ContainerInput file(path);
    ContainerInput pipe(fifo);
    waitpid(writer, nullptr, 0);
    ASSERT_EQ(file.size(), content.size());
    ASSERT_EQ(pipe.size(), content.size());
    // Reads out of order, straddling nothing in particular.
    for (const std::uint64_t offset : {std::uint64_t{2} << 20, std::uint64_t{0}, std::uint64_t{12345}}) {
        Bytes fromFile(70000);
        Bytes fromPipe(70000);
        file.read(offset, fromFile.data(), fromFile.size());
        pipe.read(offset, fromPipe.data(), fromPipe.size());
        const Bytes expected(content.begin() + static_cast<long>(offset),
                             content.begin() + static_cast<long>(offset) + 70000);
        EXPECT_TRUE(fromFile == expected) << offset;
        EXPECT_TRUE(fromPipe == expected) << offset;
    }
}

TEST(ContainerInput, Refusals) {
    ScratchDir dir;
    for (const std::string& path : {dir.path("missing"), dir.root()}) {
        EXPECT_THAT([&] { ContainerInput input(path); },
                    ThrowsMessage<std::invalid_argument>(StrEq("Couldn't open binary file source.")))
            << path;
    }
    // A file that becomes shorter after it was measured.
    const std::string path = dir.write("shrinks", std::string(1000, 'x'));
    ContainerInput input(path);
    dir.write("shrinks", std::string(10, 'x'));
    Bytes piece(100);
    EXPECT_THAT([&] { input.read(900, piece.data(), piece.size()); },
                ThrowsMessage<std::runtime_error>(StrEq("Container file is truncated.")));
}

}  // namespace
