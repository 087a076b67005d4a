/*
 * Checks the building of wpx containers at three levels: the path checks of AssemblerWPX called
 * directly, its writeContainer into sinks in memory, and whole runs of the built program. Most
 * program runs start from a JobFiles, whose paths and files a test may change before arguments()
 * turns them into a command line. sectionsOf then cuts the written container apart by its own
 * descriptors, so the sections can be compared with the input files, with a separate bgcode run or
 * with an inflated gzip member. Two tables of cases fix which error is reported first when several
 * things are wrong, and what is then left of the output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "bytes.h"
#include "container/metadataloader.h"
#include "pipeline/assemblerwpx.h"
#include "pipeline/progresshandler.h"
#include "programrun.h"
#include "scratchdir.h"
#include "system/bytesink.h"

using namespace wpxconv::detail;

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

// Eighteen fields parted by semicolons, the count that MetaDataLoader(18) is given below. The
// table of failures shows a line of three fields being refused.
const std::string metadataText = "10;20;alpha;beta;gamma;30;delta;epsilon;40;50;zeta;eta;1.5;60;theta;iota;2.5;70\n";

// A job's seven files in a scratch directory; the previews are opaque bytes.
struct JobFiles {
    // Must stay the first member: the initializers below write into this directory, and members
    // are initialized in the order of their declaration.
    ScratchDir dir;
    std::string gcode = dir.write("job.gcode", "G28\nG1 X10.5 Y-3 ; first move\nM84\n");
    std::string metadata = dir.write("job.meta", metadataText);
    // The length is given because the text ends in a NUL, which a plain C string would lose: 5
    // letters, CR, LF and NUL make 8 bytes. Together with the CR LF it shows any text handling of
    // the previews, and the empty third file gives a section of size 0.
    std::vector<std::string> previews = {dir.write("p1.png", bytesOf("first\r\n\x00", 8)),
                                         dir.write("p2.png", "second preview"), dir.write("p3.png", ""),
                                         dir.write("p4.png", "fourth, the biggest")};
    // Only a path: the output does not exist until a run, or a test, creates it.
    std::string output = dir.path("job.wpx");

    // Built from the members at the time of the call, so changes to the paths count only when made
    // before it. The output comes before the inputs, and previews must still hold four entries.
    std::vector<std::string> arguments(bool compress) const {
        std::vector<std::string> words = {"-m", "wpx"};
        if (compress) words.push_back("-c");
        words.insert(words.end(), {output, gcode, metadata, previews[0], previews[1], previews[2], previews[3]});
        return words;
    }

    static Bytes bytesOf(const char* text, std::size_t length) { return Bytes(text, text + length); }
};

// inputs holds six paths in the order G-code, metadata, then the four previews. They need not
// exist, as the table below passes bare names such as "g"; the progress output is thrown away.
void checkPathsOf(const std::vector<std::string>& inputs, const std::string& output) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    const LoadingData data(inputs[0], inputs[1], inputs[2], inputs[3], inputs[4], inputs[5]);
    AssemblerWPX(progress).checkPaths(data, output);
}

struct PathCase {
    const char* title;
    std::vector<std::string> inputs;
    std::string output;
    const char* message;  // nullptr when the paths pass
};

// GoogleTest finds this by argument-dependent lookup and shows the title for a failed case instead
// of the bytes of the struct.
void PrintTo(const PathCase& testCase, std::ostream* os) { *os << testCase.title; }

class PathChecks : public testing::TestWithParam<PathCase> {};

TEST_P(PathChecks, InTheirOrder) {
    const PathCase& testCase = GetParam();
    if (testCase.message == nullptr) {
        EXPECT_NO_THROW(checkPathsOf(testCase.inputs, testCase.output));
    } else {
        // The exact type and the whole text are compared, so another exception or a longer message
        // fails the case too.
        EXPECT_THAT([&] { checkPathsOf(testCase.inputs, testCase.output); },
                    ThrowsMessage<std::invalid_argument>(StrEq(testCase.message)));
    }
}

// The rows with two defects fix the order of the checks. With both metadata and the third preview
// empty, metadata is named, as the earlier one; with an empty G-code path and "p" given twice, the
// empty path is named, so all of that check comes before the search for duplicates. The output
// takes part in the search for duplicates, but an empty output is let through here.
INSTANTIATE_TEST_SUITE_P(
    Rows, PathChecks,
    testing::Values(
        PathCase{"seven different paths", {"g", "m", "p1", "p2", "p3", "p4"}, "o", nullptr},
        PathCase{"empty gcode", {"", "m", "p1", "p2", "p3", "p4"}, "o", "Provided empty path for GCode source."},
        PathCase{"empty metadata", {"g", "", "p1", "p2", "", "p4"}, "o", "Provided empty path for metadata source."},
        PathCase{"empty first preview",
                 {"g", "m", "", "p2", "p3", "p4"},
                 "o",
                 "Provided empty path for first preview file."},
        PathCase{"empty second preview",
                 {"g", "m", "p1", "", "p3", "p4"},
                 "o",
                 "Provided empty path for second preview file."},
        PathCase{"empty third preview",
                 {"g", "m", "p1", "p2", "", "p4"},
                 "o",
                 "Provided empty path for third preview file."},
        PathCase{"empty fourth preview",
                 {"g", "m", "p1", "p2", "p3", ""},
                 "o",
                 "Provided empty path for fourth preview file."},
        PathCase{"empty path beats duplicates",
                 {"", "m", "p", "p", "p3", "p4"},
                 "o",
                 "Provided empty path for GCode source."},
        PathCase{"output equals input",
                 {"g", "m", "p1", "p2", "p3", "p4"},
                 "g",
                 "Arguments duplicated. They should be unique."},
        PathCase{
            "preview twice", {"g", "m", "p1", "p1", "p3", "p4"}, "o", "Arguments duplicated. They should be unique."},
        PathCase{"blank is not empty", {" ", "m", "p1", "p2", "p3", "p4"}, "o", nullptr},
        PathCase{"letter case differs", {"g", "G", "p1", "p2", "p3", "p4"}, "o", nullptr},
        PathCase{"empty output passes", {"g", "m", "p1", "p2", "p3", "p4"}, "", nullptr}));

// Here the files exist, unlike in the table, so that links can be resolved. The instantiated cases
// above run under the suite name Rows/PathChecks, this one under PathChecks.
TEST(PathChecks, OtherSpellingsOfOneFileAreDuplicates) {
    ScratchDir dir;
    std::vector<std::string> inputs;
    for (const char* name : {"g", "m", "p1", "p2", "p3", "p4"}) inputs.push_back(dir.write(name, name));
    std::filesystem::create_symlink(inputs[0], dir.path("link"));
    std::filesystem::create_hard_link(inputs[1], dir.path("hard"));

    EXPECT_NO_THROW(checkPathsOf(inputs, dir.path("out.wpx")));
    const std::string duplicated = "Arguments duplicated. They should be unique.";
    // Each pair is a position among the seven paths and what to put there: 0 to 5 are the inputs,
    // 6 is the output. The hard link is the hardest case, since its path stays different however
    // it is normalized; only the identity of the file gives it away.
    const std::vector<std::pair<int, std::string>> respellings = {
        {6, dir.root() + "/./g"},  // output through "./"
        {6, dir.root() + "/../" + std::filesystem::path(dir.root()).filename().string() + "/g"},
        {6, dir.path("link")},  // output through a symbolic link
        {3, dir.path("hard")},  // a preview hard-linked to the metadata
    };
    for (const auto& [position, spelling] : respellings) {
        std::vector<std::string> paths = inputs;
        // The output joins the inputs for a moment so that one index can replace any of the seven;
        // it is taken off again before the call.
        paths.push_back(dir.path("out.wpx"));
        paths[position] = spelling;
        const std::string output = paths.back();
        paths.pop_back();
        EXPECT_THAT([&] { checkPathsOf(paths, output); }, ThrowsMessage<std::invalid_argument>(StrEq(duplicated)))
            << spelling;
    }
    // An output that does not exist yet, given again as the G-code input in another spelling.
    std::vector<std::string> paths = inputs;
    // With no file on the disk there is no identity to compare, so the duplicate has to be found
    // from the paths themselves.
    paths[0] = dir.root() + "/./new.wpx";
    EXPECT_THAT([&] { checkPathsOf(paths, dir.path("new.wpx")); },
                ThrowsMessage<std::invalid_argument>(StrEq(duplicated)));
}

// The sections of a written container, cut out by its descriptors.
struct ContainerSections {
    std::vector<std::string> names;
    std::vector<Bytes> sections;
};

// Expects a 16-byte header and six descriptors of 32 bytes: a name of 16 bytes padded with NUL,
// then offset and size as 8-byte big-endian numbers. The last descriptor starts at 16 + 32 * 5 =
// 176 and ends at 208. Offsets and sizes are used unchecked, so callers first assert that the run
// succeeded.
ContainerSections sectionsOf(const Bytes& container) {
    ContainerSections result;
    for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t at = 16 + 32 * i;
        std::string name(container.begin() + static_cast<long>(at), container.begin() + static_cast<long>(at + 16));
        // Cuts the padding off; a name that filled all 16 bytes would have no NUL, and find's npos
        // would keep it whole.
        result.names.push_back(name.substr(0, name.find('\0')));
        const std::uint64_t offset = bigEndianAt(container, at + 16, 8);
        const std::uint64_t size = bigEndianAt(container, at + 24, 8);
        result.sections.emplace_back(container.begin() + static_cast<long>(offset),
                                     container.begin() + static_cast<long>(offset + size));
    }
    return result;
}

TEST(WpxMode, PlainContainer) {
    JobFiles job;
    const auto run = runWpxconv(job.arguments(false));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1%\n2%\n3%\n70%\n71%\n73%\n98%\n100%\n");
    EXPECT_EQ(run.err, "");

    const Bytes container = readBytes(job.output);
    const auto sections = sectionsOf(container);
    EXPECT_EQ(sections.names, (std::vector<std::string>{"METADATA", "PREVIEW64X48", "PREVIEW220X165", "PREVIEW640X480",
                                                        "PREVIEW800X600", "BGCODE"}));
    // The header and descriptors take 16 + 6 * 32 = 208 bytes. If the file is exactly that plus
    // the sections, there is no padding between them and nothing after the last.
    std::size_t total = 208;
    for (const auto& section : sections.sections) total += section.size();
    EXPECT_EQ(container.size(), total);
    EXPECT_EQ(bigEndianAt(container, 16 + 16, 8), 208u);
    EXPECT_EQ(sections.sections[0].size(), 324u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sections.sections[i + 1], readBytes(job.previews[i]));

    // The embedded stream must be byte for byte what the bgcode mode writes for the same G-code.
    ASSERT_EQ(runWpxconv({"-m", "bgcode", job.dir.path("job.bgcode"), job.gcode}).status, 0);
    EXPECT_EQ(sections.sections[5], readBytes(job.dir.path("job.bgcode")));
}

TEST(WpxMode, CompressedContainerInflatesToThePlainSection) {
    JobFiles job;
    ASSERT_EQ(runWpxconv(job.arguments(false)).status, 0);
    // Read before the second run, which writes to the same path.
    const Bytes plainContainer = readBytes(job.output);
    const auto plain = sectionsOf(plainContainer);

    const auto run = runWpxconv(job.arguments(true));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1%\n2%\n3%\n80%\n80%\n81%\n94%\n95%\n95%\n95%\n99%\n100%\n");
    const Bytes container = readBytes(job.output);
    const auto compressed = sectionsOf(container);
    EXPECT_EQ(compressed.names.back(), "BGCODE.GZ");
    // The first 176 bytes are the header and five descriptors (16 + 5 * 32). Compression may
    // change only the last descriptor, whose name gains ".GZ" and whose size differs.
    EXPECT_EQ(Bytes(container.begin(), container.begin() + 176),
              Bytes(plainContainer.begin(), plainContainer.begin() + 176));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(compressed.sections[i], plain.sections[i]);
    EXPECT_EQ(inflateGzip(compressed.sections[5]), plain.sections[5]);
}

// A sink that cannot seek, such as a pipe: the writer holds the section back.
class AppendOnlySink final : public ByteSink {
public:
    void write(const void* data, std::size_t byteCount) override { kept.write(data, byteCount); }
    // Records a failure without ending the test; the data is dropped, so the comparison of the
    // bytes would normally fail as well.
    void writeAt(std::uint64_t, const void*, std::size_t) override { ADD_FAILURE() << "writeAt on a pipe"; }
    bool seekable() const override { return false; }
    const Bytes& bytes() const { return kept.bytes(); }

private:
    MemorySink kept;
};

// One content serves four calls, plain and compressed into each kind of sink. The seekable and the
// append-only sink must both end up with the bytes of the program's file, whichever way the writer
// goes about it.
TEST(ContainerWriter, WritesInMemoryWhatTheProgramWrites) {
    JobFiles job;
    ContainerContent content;
    std::istringstream metadata(metadataText);
    MetaDataLoader(18).loadMetaData(metadata, content.metadata);
    for (int i = 0; i < 4; ++i) content.previews[i] = readBytes(job.previews[i]);
    const Bytes gcodeBytes = readBytes(job.gcode);
    const std::string gcode(gcodeBytes.begin(), gcodeBytes.end());

    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        ASSERT_EQ(runWpxconv(job.arguments(compress)).status, 0);
        // Both modes write to job.output, so it is read in the same round as its run.
        const Bytes written = readBytes(job.output);

        std::ostringstream printed;
        ProgressHandler progress(printed);
        MemorySink memory;
        std::istringstream memoryInput(gcode);
        AssemblerWPX(progress).writeContainer(content, memoryInput, memory, compress);
        EXPECT_EQ(memory.bytes(), written);

        // Needs an input stream of its own, as the call before has read the other one.
        AppendOnlySink pipe;
        std::istringstream pipeInput(gcode);
        AssemblerWPX(progress).writeContainer(content, pipeInput, pipe, compress);
        EXPECT_EQ(pipe.bytes(), written);
    }
}

TEST(WpxMode, EmptyGCodeGivesTheBareStreamHeader) {
    JobFiles job;
    // Overwrites the file under the same path, so job.gcode still names it.
    job.dir.write("job.gcode", "");
    ASSERT_EQ(runWpxconv(job.arguments(false)).status, 0);
    EXPECT_EQ(sectionsOf(readBytes(job.output)).sections[5], bgcodeMasterHeader());

    ASSERT_EQ(runWpxconv(job.arguments(true)).status, 0);
    const Bytes member = sectionsOf(readBytes(job.output)).sections[5];
    // Gzip framing alone takes 18 bytes, a 10-byte header and an 8-byte trailer, so even this
    // smallest member must be longer than 16.
    EXPECT_GT(member.size(), 16u);
    EXPECT_EQ(inflateGzip(member), bgcodeMasterHeader());
}

TEST(WpxMode, WarnsThatTheScreenshotIsIgnored) {
    JobFiles job;
    auto arguments = job.arguments(false);
    arguments.insert(arguments.begin(), {"-e", job.dir.path("shot.png")});
    const auto run = runWpxconv(arguments);
    EXPECT_EQ(run.status, 0);
    // Compares the first line with its newline. If nothing was printed, npos + 1 wraps to 0 and
    // the empty string fails the comparison.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
              "[WARNING] Screenshot extraction is not a part of WPX generation. Argument will be ignored.\n");
    EXPECT_FALSE(fileExists(job.dir.path("shot.png")));
}

struct FailureCase {
    const char* title;
    // Runs after the files are written and before the arguments are built, so it may replace a
    // path or overwrite a file.
    std::function<void(JobFiles&)> damage;
    const char* message;
    bool outputLeftEmpty;  // otherwise the output is not created at all
};

void PrintTo(const FailureCase& testCase, std::ostream* os) { *os << testCase.title; }

class WpxFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(WpxFailures, InTheOrderTheyOccur) {
    JobFiles job;
    GetParam().damage(job);
    // Taken after the damage, which may have pointed the output at something that exists, such as
    // the G-code file or /dev/full. Its absence after the run can then not be asked for.
    const bool outputExisted = fileExists(job.output);
    const auto run = runWpxconv(job.arguments(false));
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, std::string(GetParam().message) + "\n");
    if (GetParam().outputLeftEmpty) {
        ASSERT_TRUE(fileExists(job.output));
        EXPECT_EQ(readFile(job.output), "");
    } else if (!outputExisted) {
        EXPECT_FALSE(fileExists(job.output));
    }
}

// The rows with several files missing show the order of reading: previews, then metadata, then
// G-code. Duplicates and a missing directory are reported before the output is created; from the
// previews on, it has been opened and must be left empty. On Linux, /dev/full opens normally but
// refuses every write for lack of space, which reaches the write error without filling a disk.
INSTANTIATE_TEST_SUITE_P(
    Table, WpxFailures,
    testing::Values(FailureCase{"output is the gcode input", [](JobFiles& job) { job.output = job.gcode; },
                                "Arguments duplicated. They should be unique.", false},
                    FailureCase{"output directory missing",
                                [](JobFiles& job) { job.output = job.dir.path("missing/job.wpx"); },
                                "Couldn't save output file. Path doesn't exist.", false},
                    FailureCase{"second preview missing, old output emptied",
                                [](JobFiles& job) {
                                    // Old content makes the emptying visible: a run that failed
                                    // before opening the output would leave these bytes in place.
                                    job.dir.write("job.wpx", "old container");
                                    job.previews[1] = job.dir.path("none.png");
                                },
                                "Couldn't open binary file source.", true},
                    FailureCase{"preview is a directory", [](JobFiles& job) { job.previews[3] = job.dir.root(); },
                                "Couldn't open binary file source.", true},
                    FailureCase{"preview, metadata and gcode missing",
                                [](JobFiles& job) {
                                    job.previews[2] = job.dir.path("none.png");
                                    job.metadata = job.dir.path("none.meta");
                                    job.gcode = job.dir.path("none.gcode");
                                },
                                "Couldn't open binary file source.", true},
                    FailureCase{"metadata and gcode missing",
                                [](JobFiles& job) {
                                    job.metadata = job.dir.path("none.meta");
                                    job.gcode = job.dir.path("none.gcode");
                                },
                                "Couldn't load metadata file. Path doesn't exist.", true},
                    FailureCase{"metadata refused", [](JobFiles& job) { job.dir.write("job.meta", "1;2;3\n"); },
                                "Bad number of arguments for metadata.", true},
                    FailureCase{"gcode missing", [](JobFiles& job) { job.gcode = job.dir.path("none.gcode"); },
                                "Couldn't load g-code file. Path doesn't exist.", true},
                    FailureCase{"gcode refused", [](JobFiles& job) { job.dir.write("job.gcode", "G28\nG1 X\n"); },
                                "Error occured during processing file. Bad sign in g-code detected.", true},
                    FailureCase{"output not writable", [](JobFiles& job) { job.output = "/dev/full"; },
                                "Couldn't write output file.", false}));

}  // namespace
