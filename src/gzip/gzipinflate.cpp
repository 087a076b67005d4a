#include "gzip/gzipinflate.h"

#include <zlib.h>

#ifdef WPX_HAVE_ISAL
#include <dlfcn.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "format/endianess.h"
#include "format/messages.h"
#include "system/uninitialisedarray.h"

namespace wpxconv::detail {

namespace {

constexpr int gzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper required
// zlib and ISA-L count in 32 bits; larger inputs and outputs go in pieces of this size.
constexpr std::size_t maxPieceSize = std::size_t{1} << 30;
constexpr std::size_t minOutputGrowth = std::size_t{1} << 18;
constexpr std::uint8_t headerCrcFlag = 0x02;  // FLG.FHCRC

// The fields of a gzip trailer are little-endian: the big-endian image of the byte-reversed value.
std::uint32_t littleEndianQuad(const std::uint8_t* bytes) {
    std::uint32_t stored;
    std::memcpy(&stored, bytes, sizeof stored);
    return hostIsLittleEndian ? stored : toggleQuadEndianess(stored);
}

bool trailerRecords(const std::uint8_t* trailer, std::uint32_t crc, std::uint64_t length) {
    return littleEndianQuad(trailer) == crc                                         // CRC-32
           && littleEndianQuad(trailer + 4) == static_cast<std::uint32_t>(length);  // ISIZE
}

#ifdef WPX_HAVE_ISAL

// ISA-L's calls, from its library loaded the first time a member is to be
// inflated or a CRC-32 made, not when the program starts: a run that does
// neither keeps the address space its mappings take (some 330 KiB, which a
// limit on it counts). Null where the library cannot be loaded, whether it
// is missing or there is no memory to map it: zlib then does the work.
// Loaded by the thread that makes an inflater or a data check, ahead of the
// threads that use them, which then allocate nothing for it.
struct IsalCalls {
    decltype(&isal_inflate_init) initState;
    decltype(&isal_inflate) inflate;
    decltype(&crc32_gzip_refl) crc32;
};

const IsalCalls* isalCalls() {
    static const std::optional<IsalCalls> calls = []() -> std::optional<IsalCalls> {
        void* const library = dlopen(WPX_ISAL_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return std::nullopt;
        const IsalCalls found{reinterpret_cast<decltype(&isal_inflate_init)>(dlsym(library, "isal_inflate_init")),
                              reinterpret_cast<decltype(&isal_inflate)>(dlsym(library, "isal_inflate")),
                              reinterpret_cast<decltype(&crc32_gzip_refl)>(dlsym(library, "crc32_gzip_refl"))};
        if (found.initState == nullptr || found.inflate == nullptr || found.crc32 == nullptr) {
            dlclose(library);
            return std::nullopt;
        }
        return found;
    }();
    return calls ? &*calls : nullptr;
}

#endif

std::uint32_t crc32Of(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return crc;  // zlib would take a null data pointer for a restart
#ifdef WPX_HAVE_ISAL
    // Folded with carry-less multiplies: three times zlib's speed and more.
    if (const IsalCalls* isal = isalCalls()) return isal->crc32(crc, data, size);
#endif
    return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

// One member's inflation, by ISA-L or by zlib; GzipInflater's calls.
class MemberInflation {
public:
    virtual ~MemberInflation() = default;
    virtual void inflate(ByteInput& input, ByteRoom& output) = 0;
    virtual bool ended() const = 0;
    virtual void requireEnded() const = 0;
    virtual void skipCheckValues() = 0;
    virtual std::uint64_t bytesTaken() const = 0;
};

// Where a call to zlib's inflation stopped.
enum class ZlibOutcome { needsMore, ended, damaged };  // needsMore: for want of input or room

// What zlib asks for an inflation: its state when it starts, and its window
// later, on the first call that makes output, which may be on a reading
// thread. Both come out of one block made here, by the thread that makes
// the stream, so that the reading thread allocates nothing: a thread that
// allocates gets a malloc arena of its own. A request the block has no room
// for, which zlib as it is makes none of, goes to malloc.
class ZlibMemory {
public:
    // The window (1 << 15 bytes for 15 window bits) and the state, some 7 KB.
    static constexpr std::size_t blockSize = (std::size_t{1} << 15) + (std::size_t{16} << 10);

    ZlibMemory() : block(uninitialisedArray<unsigned char>(blockSize)) {}
    ZlibMemory(const ZlibMemory&) = delete;
    ZlibMemory& operator=(const ZlibMemory&) = delete;

    // For z_stream's zalloc and zfree, with the object as opaque.
    static voidpf allocate(voidpf opaque, uInt items, uInt size) {
        return static_cast<ZlibMemory*>(opaque)->take(std::size_t{items} * size);
    }
    static void release(voidpf opaque, voidpf address) {
        const unsigned char* const block = static_cast<ZlibMemory*>(opaque)->block.get();
        const auto* const bytes = static_cast<const unsigned char*>(address);
        const std::less<const unsigned char*> before;
        if (before(bytes, block) || !before(bytes, block + blockSize)) std::free(address);
    }

private:
    void* take(std::size_t byteCount) {
        constexpr std::size_t alignment = alignof(std::max_align_t);
        const std::size_t rounded = (byteCount + alignment - 1) / alignment * alignment;
        if (rounded > blockSize - used) return std::malloc(byteCount);
        void* const taken = block.get() + used;
        used += rounded;
        return taken;
    }

    std::unique_ptr<unsigned char[]> block;
    std::size_t used = 0;
};

// zlib's inflate over one gzip member; inflateEnd however the owner leaves.
class ZlibMemberStream {
public:
    ZlibMemberStream() {
        stream.zalloc = ZlibMemory::allocate;
        stream.zfree = ZlibMemory::release;
        stream.opaque = &memory;
        if (inflateInit2(&stream, gzipWindowBits) != Z_OK) throw std::runtime_error(Messages::inflateGeneralError);
    }
    ~ZlibMemberStream() { inflateEnd(&stream); }
    ZlibMemberStream(const ZlibMemberStream&) = delete;
    ZlibMemberStream& operator=(const ZlibMemberStream&) = delete;

    // Inflates from input into output, advancing both, until zlib needs more
    // input than is left, output is full or the member has ended.
    ZlibOutcome inflate(ByteInput& input, ByteRoom& output) {
        // zlib is called with no input too: it may still hold output from input it already took.
        while (output.room > 0) {
            const std::size_t inPiece = std::min(input.available, maxPieceSize);
            const std::size_t outPiece = std::min(output.room, maxPieceSize);
            stream.next_in = const_cast<Bytef*>(input.next);
            stream.avail_in = static_cast<uInt>(inPiece);
            stream.next_out = output.next;
            stream.avail_out = static_cast<uInt>(outPiece);
            const int result = ::inflate(&stream, Z_NO_FLUSH);
            input.skip(inPiece - stream.avail_in);
            output.next += outPiece - stream.avail_out;
            output.room -= outPiece - stream.avail_out;
            if (result == Z_STREAM_END) return ZlibOutcome::ended;
            if (result == Z_BUF_ERROR) return ZlibOutcome::needsMore;  // no progress was possible: zlib wants input
            if (result != Z_OK) return ZlibOutcome::damaged;
        }
        return ZlibOutcome::needsMore;
    }

    void skipCheckValues() {
        if (inflateValidate(&stream, 0) != Z_OK) throw std::runtime_error(Messages::inflateGeneralError);
    }
    std::uint64_t bytesTaken() const { return stream.total_in; }

private:
    ZlibMemory memory;  // declared first, it outlives the stream
    z_stream stream{};
};

}  // namespace

#ifdef WPX_HAVE_ISAL

namespace {

// What zlib reads and inflates at a time when it judges a member.
constexpr std::size_t verdictPieceSize = std::size_t{256} << 10;

// What zlib makes of the member in memberBytes, read from its start with
// every byte there is, as it would have been inflated without ISA-L:
// needsMore for a member cut short.
ZlibOutcome zlibVerdict(const MemberBytes& memberBytes, bool checkValues) {
    ZlibMemberStream zlib;
    if (!checkValues) zlib.skipCheckValues();
    std::vector<std::uint8_t> piece(verdictPieceSize);
    std::vector<std::uint8_t> discarded(verdictPieceSize);
    for (std::uint64_t offset = 0; offset < memberBytes.size;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), memberBytes.size - offset));
        memberBytes.read(offset, piece.data(), size);
        offset += size;
        ByteInput input{piece.data(), size};
        ByteRoom room;
        do {  // until zlib wants the next piece
            room = {discarded.data(), discarded.size()};
            const ZlibOutcome outcome = zlib.inflate(input, room);
            if (outcome != ZlibOutcome::needsMore) return outcome;
        } while (room.room == 0);
    }
    return ZlibOutcome::needsMore;
}

// A gzip header taken as zlib takes it: magic, method and flags, then the
// optional fields the flags name, the header CRC checked last. Every byte is
// taken, none past the header.
class GzipHeaderReader {
public:
    enum class Outcome { needsMore, whole, refused };

    Outcome take(ByteInput& input, bool checkCrc) {
        while (field != Field::whole) {
            if (input.available == 0) return Outcome::needsMore;
            if (field == Field::extra) {
                const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(extraLeft, input.available));
                takeCovered(input, piece);
                extraLeft -= static_cast<std::uint32_t>(piece);
                if (extraLeft == 0) field = fieldAfter(field);
            } else if (field == Field::name || field == Field::comment) {
                const void* const zero = std::memchr(input.next, 0, input.available);
                const std::size_t end =
                    zero != nullptr ? static_cast<const std::uint8_t*>(zero) - input.next + 1 : input.available;
                takeCovered(input, end);  // through the terminating zero
                if (zero != nullptr) field = fieldAfter(field);
            } else if (!takeFixedSizeField(input, checkCrc)) {
                return Outcome::refused;
            }
        }
        return Outcome::whole;
    }

private:
    enum class Field { fixed, extraLength, extra, name, comment, headerCrc, whole };  // in the header's order

    static constexpr std::uint8_t id1 = 0x1F;
    static constexpr std::uint8_t id2 = 0x8B;
    static constexpr std::uint8_t deflateMethod = 8;
    static constexpr std::uint8_t extraFlag = 0x04;    // FLG.FEXTRA
    static constexpr std::uint8_t nameFlag = 0x08;     // FLG.FNAME
    static constexpr std::uint8_t commentFlag = 0x10;  // FLG.FCOMMENT
    static constexpr std::uint8_t reservedFlags = 0xE0;
    static constexpr std::size_t fixedSize = 10;  // ID1 ID2 CM FLG MTIME XFL OS

    // Takes the next byte of the fixed part, XLEN or CRC16; false for a field zlib refuses.
    bool takeFixedSizeField(ByteInput& input, bool checkCrc) {
        held[heldCount++] = *input.next;
        input.skip(1);
        if (field == Field::fixed && heldCount == 2 && (held[0] != id1 || held[1] != id2)) return false;
        if (field == Field::fixed && heldCount == 4 && (held[2] != deflateMethod || (held[3] & reservedFlags) != 0)) {
            return false;
        }
        if (heldCount < (field == Field::fixed ? fixedSize : 2)) return true;
        const auto lowPair = static_cast<std::uint16_t>(held[0] | held[1] << 8);
        if (field == Field::headerCrc) {
            if (checkCrc && lowPair != (crc & 0xFFFF)) return false;
        } else {
            crc = crc32Of(crc, held.data(), heldCount);
        }
        if (field == Field::fixed) flags = held[3];
        if (field == Field::extraLength) extraLeft = lowPair;
        heldCount = 0;
        field = fieldAfter(field);
        return true;
    }

    // Takes size bytes of the header that its CRC covers.
    void takeCovered(ByteInput& input, std::size_t size) {
        crc = crc32Of(crc, input.next, size);
        input.skip(size);
    }

    // The next field the flags say is there; an empty extra field is none.
    Field fieldAfter(Field taken) const {
        for (auto next = static_cast<int>(taken) + 1;; ++next) {
            const auto candidate = static_cast<Field>(next);
            const bool present = candidate == Field::extraLength ? (flags & extraFlag) != 0
                                 : candidate == Field::extra     ? extraLeft > 0
                                 : candidate == Field::name      ? (flags & nameFlag) != 0
                                 : candidate == Field::comment   ? (flags & commentFlag) != 0
                                 : candidate == Field::headerCrc ? (flags & headerCrcFlag) != 0
                                                                 : true;
            if (present) return candidate;
        }
    }

    Field field = Field::fixed;
    std::array<std::uint8_t, fixedSize> held{};  // of the fixed-size field being taken
    std::size_t heldCount = 0;
    std::uint8_t flags = 0;
    std::uint32_t extraLeft = 0;
    std::uint32_t crc = 0;  // CRC-32 of the header so far, CRC16 excluded
};

// ISA-L's inflation of raw deflate data: the gzip wrapper is read apart, as
// zlib reads it. Its state, two windows and the decoding tables, some 90 KB,
// lives on the heap.
class IsalDeflateStream {
public:
    enum class Outcome { progressed, stalled, ended, refused };

    explicit IsalDeflateStream(const IsalCalls& isal) : isal(isal), state(std::make_unique<inflate_state>()) {
        isal.initState(state.get());
        state->crc_flag = ISAL_DEFLATE;
    }

    // Inflates from input into output, advancing both, until ISA-L needs
    // more input than is left, output is full or the data has ended.
    // stalled: no byte taken or made.
    Outcome inflate(ByteInput& input, ByteRoom& output) {
        const std::size_t inPiece = std::min(input.available, maxPieceSize);
        const std::size_t outPiece = std::min(output.room, maxPieceSize);
        state->next_in = const_cast<std::uint8_t*>(input.next);
        state->avail_in = static_cast<std::uint32_t>(inPiece);
        state->next_out = output.next;
        state->avail_out = static_cast<std::uint32_t>(outPiece);
        const int result = isal.inflate(state.get());
        // An invalid block, symbol or distance. ISA-L's counts are not to be
        // trusted then: it can leave avail_in wrapped past what it was given.
        if (result < 0 || state->avail_in > inPiece || state->avail_out > outPiece) return Outcome::refused;
        const std::size_t taken = inPiece - state->avail_in;
        const std::size_t made = outPiece - state->avail_out;
        input.skip(taken);
        output.next += made;
        output.room -= made;
        if (state->block_state == ISAL_BLOCK_FINISH) return Outcome::ended;
        return taken == 0 && made == 0 ? Outcome::stalled : Outcome::progressed;
    }

    // Once ended: copies to out the whole bytes after the data that ISA-L
    // has already taken into its bit buffer, and returns how many. At most
    // 7: the buffer holds 64 bits, and the end-of-block code took one.
    std::size_t copyBytesPastEnd(std::uint8_t* out) const {
        const auto count = static_cast<std::size_t>(state->read_in_length / 8);
        const std::uint64_t bits = state->read_in >> (state->read_in_length % 8);  // past the last byte's padding
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        return count;
    }

private:
    const IsalCalls& isal;
    std::unique_ptr<inflate_state> state;
};

// Header, data and trailer taken in turn. Any failure, from the header
// reader, ISA-L or the trailer check, or a member that runs out, is judged
// by zlib over the same bytes: ISA-L refuses some damage later than zlib
// (an incomplete Huffman code only once an unused code turns up) and some
// earlier (a block header without an end-of-block code before all its
// lengths are there), so its word alone could call damage a cut or a cut
// damage.
//
// A member that ISA-L inflates to its end and whose data matches the
// trailer's CRC-32 and ISIZE is taken without zlib, even one that zlib
// refuses: a block whose Huffman code is incomplete (lengths that leave
// codes to no symbol, of the literals and lengths, the distances or the
// code lengths) and never sends a missing code. zlib refuses such a block
// as soon as it has its code lengths; no compressor writes one, and its
// data is checked as any other's. Refusing it would take zlib inflating
// every member a second time, as much work again as ISA-L's inflation and
// more (on the compressed container of a 20 MB job, 513 million
// instructions beside a whole decoding's 771 million), for a verdict on
// data already found sound. The manual page says so.
class IsalMemberInflation final : public MemberInflation {
public:
    IsalMemberInflation(const IsalCalls& isal, MemberBytes memberBytes)
        : memberBytes(std::move(memberBytes)), deflate(isal) {}

    void inflate(ByteInput& input, ByteRoom& output) override {
        const std::size_t given = input.available;
        bool going = true;
        while (going && part != Part::ended && output.room > 0) {
            going = part == Part::header ? takeHeader(input)
                    : part == Part::data ? inflateData(input, output)
                                         : takeTrailer(input);
        }
        taken += given - input.available;
    }
    bool ended() const override { return part == Part::ended; }
    void requireEnded() const override {
        if (part != Part::ended) throwZlibVerdict();
    }
    void skipCheckValues() override { checkValues = false; }
    std::uint64_t bytesTaken() const override { return taken; }

private:
    enum class Part { header, data, trailer, ended };

    // Each takes what it can of its part; false when it needs more input.
    bool takeHeader(ByteInput& input) {
        const GzipHeaderReader::Outcome outcome = header.take(input, checkValues);
        if (outcome == GzipHeaderReader::Outcome::refused) throwZlibVerdict();
        if (outcome == GzipHeaderReader::Outcome::needsMore) return false;
        part = Part::data;
        return true;
    }

    bool inflateData(ByteInput& input, ByteRoom& output) {
        std::uint8_t* const madeFrom = output.next;
        const IsalDeflateStream::Outcome outcome = deflate.inflate(input, output);
        const auto made = static_cast<std::size_t>(output.next - madeFrom);
        dataLength += made;
        if (checkValues) dataCrc = crc32Of(dataCrc, madeFrom, made);
        switch (outcome) {
            case IsalDeflateStream::Outcome::progressed:
                return true;
            case IsalDeflateStream::Outcome::stalled:
                if (input.available > 0) throwZlibVerdict();  // stuck with input to go on with
                return false;
            case IsalDeflateStream::Outcome::ended:
                trailerHeld = deflate.copyBytesPastEnd(trailer.data());
                part = Part::trailer;
                return true;
            case IsalDeflateStream::Outcome::refused:
                break;
        }
        throwZlibVerdict();
    }

    bool takeTrailer(ByteInput& input) {
        const std::size_t piece = std::min(gzipTrailerSize - trailerHeld, input.available);
        if (piece > 0) std::memcpy(trailer.data() + trailerHeld, input.next, piece);  // no input may be no pointer
        input.skip(piece);
        trailerHeld += piece;
        if (trailerHeld < gzipTrailerSize) return false;
        if (checkValues && !trailerRecords(trailer.data(), dataCrc, dataLength)) throwZlibVerdict();
        part = Part::ended;
        return true;
    }

    // zlib taking a member that ISA-L refused is not known to happen; the
    // member is reported damaged then too.
    [[noreturn]] void throwZlibVerdict() const {
        const ZlibOutcome verdict = zlibVerdict(memberBytes, checkValues);
        throw std::runtime_error(verdict == ZlibOutcome::needsMore ? Messages::inflateBufferError
                                                                   : Messages::inflateGeneralError);
    }

    const MemberBytes memberBytes;
    GzipHeaderReader header;
    IsalDeflateStream deflate;
    std::array<std::uint8_t, gzipTrailerSize> trailer{};
    std::size_t trailerHeld = 0;
    std::uint32_t dataCrc = 0;
    std::uint64_t dataLength = 0;
    std::uint64_t taken = 0;  // bytes taken from the input, those in ISA-L's bit buffer included
    bool checkValues = true;
    Part part = Part::header;
};

}  // namespace

#endif

namespace {

// zlib alone: its own checks are the verdict.
class ZlibMemberInflation final : public MemberInflation {
public:
    void inflate(ByteInput& input, ByteRoom& output) override {
        if (memberEnded) return;
        const ZlibOutcome outcome = zlib.inflate(input, output);
        if (outcome == ZlibOutcome::damaged) throw std::runtime_error(Messages::inflateGeneralError);
        memberEnded = outcome == ZlibOutcome::ended;
    }
    bool ended() const override { return memberEnded; }
    void requireEnded() const override {
        if (!memberEnded) throw std::runtime_error(Messages::inflateBufferError);
    }
    void skipCheckValues() override { zlib.skipCheckValues(); }
    std::uint64_t bytesTaken() const override { return zlib.bytesTaken(); }

private:
    ZlibMemberStream zlib;
    bool memberEnded = false;
};

}  // namespace

// ISA-L's inflation where its library is loaded, zlib's otherwise.
class GzipInflater::Engine {
public:
    explicit Engine(MemberBytes memberBytes) : inflation(chosenInflation(std::move(memberBytes))) {}

    void inflate(ByteInput& input, ByteRoom& output) { inflation->inflate(input, output); }
    bool ended() const { return inflation->ended(); }
    void requireEnded() const { inflation->requireEnded(); }
    void skipCheckValues() { inflation->skipCheckValues(); }
    std::uint64_t bytesTaken() const { return inflation->bytesTaken(); }

private:
    static std::unique_ptr<MemberInflation> chosenInflation([[maybe_unused]] MemberBytes memberBytes) {
#ifdef WPX_HAVE_ISAL
        if (const IsalCalls* isal = isalCalls())
            return std::make_unique<IsalMemberInflation>(*isal, std::move(memberBytes));
#endif
        return std::make_unique<ZlibMemberInflation>();
    }

    std::unique_ptr<MemberInflation> inflation;
};

GzipInflater::GzipInflater(MemberBytes memberBytes) : engine(std::make_unique<Engine>(std::move(memberBytes))) {}

GzipInflater::GzipInflater(const std::uint8_t* member, std::size_t memberSize)
    : GzipInflater(MemberBytes{memberSize, [member](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
                                   if (count > 0) std::memcpy(out, member + offset, count);
                               }}) {
    whole = {member, memberSize};
}

GzipInflater::~GzipInflater() = default;

void GzipInflater::inflate(ByteInput& input, ByteRoom& output) { engine->inflate(input, output); }

bool GzipInflater::ended() const { return engine->ended(); }

void GzipInflater::requireEnded() const { engine->requireEnded(); }

void GzipInflater::skipCheckValues() { engine->skipCheckValues(); }

std::uint64_t GzipInflater::memberBytesTaken() const { return engine->bytesTaken(); }

std::size_t GzipInflater::read(std::uint8_t* out, std::size_t room) {
    ByteRoom output{out, room};
    inflate(whole, output);
    const std::size_t produced = room - output.room;
    // Room left over means the member stopped for want of input, and there is none.
    if (output.room > 0 && whole.available == 0) requireEnded();
    return produced;
}

std::vector<std::uint8_t> gzipInflate(const std::uint8_t* data, std::size_t size) {
    GzipInflater inflater(data, size);
    std::vector<std::uint8_t> output;
    std::size_t produced = 0;
    while (true) {
        output.resize(output.size() + std::max(minOutputGrowth, output.size() / 2));
        const std::size_t got = inflater.read(output.data() + produced, output.size() - produced);
        produced += got;
        if (produced < output.size()) break;  // the member ended before filling the room
    }
    output.resize(produced);
    return output;
}

std::uint32_t gzipDeclaredLength(const std::uint8_t* lastFourBytes) { return littleEndianQuad(lastFourBytes); }

GzipDataCheck::GzipDataCheck() {
#ifdef WPX_HAVE_ISAL
    (void)isalCalls();  // here, before any thread that adds to the check
#endif
}

void GzipDataCheck::add(const std::uint8_t* data, std::size_t size) {
    crc = crc32Of(crc, data, size);
    length += size;
}

void GzipDataCheck::requireTrailerMatches(const std::uint8_t* trailer) const {
    if (!trailerRecords(trailer, crc, length)) throw std::runtime_error(Messages::inflateGeneralError);
}

bool gzipHeaderHasCrc(const std::uint8_t* firstFourBytes) {
    return (firstFourBytes[3] & headerCrcFlag) != 0;  // FLG
}

}  // namespace wpxconv::detail
