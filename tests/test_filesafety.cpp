// The program run as a careless or hostile caller would run it: one file
// named twice, standard descriptors closed or used as the output, inputs
// that fail to read or never end. No run may lose a file or report a
// damaged result as a success.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "bytes.h"
#include "containerbuilder.h"
#include "programrun.h"
#include "scratchdir.h"

namespace {

namespace fs = std::filesystem;

// Has to be an absolute path ending in a slash: file names are glued straight onto it, runs may
// start in another directory, and a later test tells these paths from scratch names by the leading
// slash.
const std::string examples = WPX_SOURCE_DIR "/examples/";
// Compared with the whole of standard error, so any further message fails the test too.
const std::string duplicated = "Arguments duplicated. They should be unique.\n";

// Runs script with /bin/sh, the program as $0 and the arguments as $1, $2...
ProgramRun runScript(const std::string& script, const std::vector<std::string>& arguments,
                     const std::string& workingDirectory = "") {
    // With sh -c, the word after the script becomes $0 and the following ones $1 onwards. Passing
    // paths this way keeps spaces and quotes in them from being read as shell syntax.
    std::vector<std::string> words = {"-c", script, WPXCONV_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runProgram("/bin/sh", words, workingDirectory);
}

std::vector<std::string> containerArguments(const std::string& output, const std::string& gcode,
                                            const std::string& metadata, bool compress) {
    // The mode stays in second place, since ReadErrors reads arguments[1] to know which kind of
    // run it has.
    std::vector<std::string> words = {"-m", "wpx"};
    if (compress) words.push_back("-c");
    words.insert(words.end(), {output, gcode, metadata, examples + "p64x48.png", examples + "p220x165.png",
                               examples + "p640x480.png", examples + "p800x600.png"});
    return words;
}

// Every file below the directory with its content, to show that a run touched nothing.
std::map<std::string, std::string> snapshot(const ScratchDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.root())) {
        // The type check follows symbolic links: a link to a file is listed with its target's
        // content, while a dangling one is left out. If a run created new.txt through the dangling
        // link, both names would turn up as new entries.
        if (entry.is_regular_file()) files[entry.path().string()] = readFile(entry.path().string());
    }
    return files;
}

struct SameFileCase {
    const char* title;
    const char* script;  // $0 the program; run in the scratch directory
};

// The output comes first after the mode, then the input; with -e the screenshot path precedes
// both. Rows with new.txt name a file that doesn't exist, so there is no inode to compare and the
// two spellings can be matched only by resolving the paths.
TEST(SameFile, IsRefusedBeforeAnythingIsTouched) {
    const SameFileCase cases[] = {
        {"bgcode, one string", "\"$0\" -m bgcode a.gcode a.gcode"},
        {"bgcode, ./", "\"$0\" -m bgcode ./a.gcode a.gcode"},
        {"bgcode, through a directory and back", "\"$0\" -m bgcode a.gcode sub/../a.gcode"},
        {"bgcode, symbolic link", "\"$0\" -m bgcode link.gcode a.gcode"},
        {"bgcode, hard link", "\"$0\" -m bgcode a.gcode hard.gcode"},
        {"bgcode, standard input redirected from it", "\"$0\" -m bgcode a.gcode /dev/stdin < a.gcode"},
        {"gcode, one string", "\"$0\" -m gcode w.wpx w.wpx"},
        {"gcode, screenshot over the container", "\"$0\" -m gcode -e w.wpx out.gcode w.wpx"},
        {"gcode, screenshot over the G-code", "\"$0\" -m gcode -e a.gcode a.gcode w.wpx"},
        {"gcode, screenshot and output not there yet", "\"$0\" -m gcode -e sub/../new.txt new.txt w.wpx"},
        {"gcode, output a link to the container", "\"$0\" -m gcode wlink.wpx w.wpx"},
        {"gcode, screenshot a link to the output not there yet", "\"$0\" -m gcode -e dangling new.txt w.wpx"},
        {"gcode, output a link to the screenshot not there yet", "\"$0\" -m gcode -e new.txt dangling w.wpx"},
    };
    for (const auto& [title, script] : cases) {
        SCOPED_TRACE(title);
        // A new directory for each row, so that damage done by one run cannot spoil the next.
        ScratchDir dir;
        dir.write("a.gcode", "G28\nG1 X5 Y5\n");
        dir.write("w.wpx", buildContainer(usualSections(bgcodeMasterHeader(), false)));
        fs::create_directory(dir.path("sub"));
        // A symbolic link's target is read relative to the link's own directory, so the bare name
        // is enough; the hard link below needs the full path, which is resolved from the directory
        // of the test process.
        fs::create_symlink("a.gcode", dir.path("link.gcode"));
        fs::create_symlink("w.wpx", dir.path("wlink.wpx"));
        fs::create_hard_link(dir.path("a.gcode"), dir.path("hard.gcode"));
        // Resolves only because sub exists, and leads to a file that isn't there, so it covers a
        // link whose target the run would have to create.
        fs::create_symlink("sub/../new.txt", dir.path("dangling"));
        const auto before = snapshot(dir);

        const auto run = runScript(script, {}, dir.root());
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, duplicated);
        // Equal maps mean equal names and contents: nothing was created, emptied or changed before
        // the refusal.
        EXPECT_EQ(snapshot(dir), before);
    }
}

TEST(ClosedDescriptors, NeitherProgressNorMessagesLandInTheOutput) {
    ScratchDir dir;
    const std::string job = examples + "job.gcode";
    ASSERT_EQ(runWpxconv({"-m", "bgcode", dir.path("expected.bgcode"), job}).status, 0);

    // Opening a file takes the lowest free descriptor. With 1 closed, the output file could become
    // descriptor 1 and receive the progress text; with all three closed, any file the program
    // opens could land on a standard number.
    for (const char* closing : {">&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closing);
        const auto run =
            runScript(std::string("\"$0\" -m bgcode \"$1\" \"$2\" ") + closing, {dir.path("out.bgcode"), job});
        EXPECT_EQ(run.status, 0);
        // Compared with a run under ordinary descriptors, so a single stray byte of progress would
        // show.
        EXPECT_EQ(readBytes(dir.path("out.bgcode")), readBytes(dir.path("expected.bgcode")));
    }

    // Standard output named as the output while it is closed names no file: the data must not vanish.
    for (const char* output : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
        const auto run = runScript(std::string("\"$0\" -m bgcode ") + output + " \"$1\" >&-", {job});
        EXPECT_EQ(run.status, 255) << output;
        EXPECT_EQ(run.err, "Couldn't save output file. Path doesn't exist.\n") << output;
    }

    // A failed run's message must not become the content of its output either.
    const std::string bad = dir.write("bad.gcode", "G28\nG1 Xq\n");
    // Closing 2 frees that number for the output file, where the error message would then be
    // written.
    const auto failed = runScript("\"$0\" -m bgcode \"$1\" \"$2\" 2>&-", {dir.path("failed.bgcode"), bad});
    EXPECT_EQ(failed.status, 255);
    EXPECT_EQ(readFile(dir.path("failed.bgcode")), "");
}

TEST(StandardOutputAsTheOutput, CarriesTheDataAlone) {
    ScratchDir dir;
    const std::string job = examples + "job.gcode";
    // Ordinary runs make the reference files. The order counts: job.wpx is the expected container
    // and also the input of the gcode run after it and of the gcode rows below.
    ASSERT_EQ(runWpxconv({"-m", "bgcode", dir.path("expected.bgcode"), job}).status, 0);
    ASSERT_EQ(runWpxconv(containerArguments(dir.path("job.wpx"), job, examples + "job.meta", true)).status, 0);
    ASSERT_EQ(runWpxconv({"-m", "gcode", dir.path("expected.gcode"), dir.path("job.wpx")}).status, 0);

    struct Case {
        const char* title;
        std::string script;
        std::string expected;
    };
    // In the scripts $1 is the G-code, $2 the container, $3 the file that collects standard
    // output, $4 the metadata, $5 the examples directory and $6 a place for the G-code when the
    // screenshot goes to standard output. "$5"p64x48.png joins directory and name into one word.
    const Case cases[] = {
        {"bgcode into a pipe", "\"$0\" -m bgcode /dev/stdout \"$1\" | cat > \"$3\"", "expected.bgcode"},
        {"bgcode into a file", "\"$0\" -m bgcode /dev/stdout \"$1\" > \"$3\"", "expected.bgcode"},
        {"container into a pipe",
         "\"$0\" -m wpx -c /dev/stdout \"$1\" \"$4\" \"$5\"p64x48.png \"$5\"p220x165.png \"$5\"p640x480.png "
         "\"$5\"p800x600.png | cat > \"$3\"",
         "job.wpx"},
        {"gcode into a pipe", "\"$0\" -m gcode /dev/stdout \"$2\" | cat > \"$3\"", "expected.gcode"},
        {"screenshot into a pipe", "\"$0\" -m gcode -e /dev/stdout \"$6\" \"$2\" | cat > \"$3\"",
         examples + "p800x600.png"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        const auto run = runScript(testCase.script, {job, dir.path("job.wpx"), dir.path("got"), examples + "job.meta",
                                                     examples, dir.path("side.gcode")});
        // In the rows with a pipe this is the status of cat, the last command; there the byte
        // comparison below is what judges the program.
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        // Examples are given by absolute path and the generated references by bare name.
        const std::string expected = testCase.expected.front() == '/' ? testCase.expected : dir.path(testCase.expected);
        EXPECT_EQ(readBytes(dir.path("got")), readBytes(expected));
    }
}

TEST(StandardOutputIntoAnInput, LeavesTheInputAlone) {
    ScratchDir dir;
    const std::string gcode = readFile(examples + "job.gcode");
    const std::string metadata = readFile(examples + "job.meta");
    const std::string previews = "\"$4\"p64x48.png \"$4\"p220x165.png \"$4\"p640x480.png \"$4\"p800x600.png";
    const char* const outputs[] = {"bgcode.out", "wpx.out"};
    // The shell opens the input with >>, which does not empty it; any progress text sent to
    // standard output would be appended to the very file being read. The entries match those of
    // outputs by index.
    const std::string scripts[] = {"\"$0\" -m bgcode \"$1\" \"$2\" >> \"$2\"",
                                   "\"$0\" -m wpx \"$1\" \"$2\" \"$3\" " + previews + " >> \"$3\""};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(scripts[i]);
        // Both inputs are written afresh for each run, so the second one starts from the original
        // text.
        const std::string input = dir.write("in.gcode", gcode);
        const std::string meta = dir.write("in.meta", metadata);
        const auto run = runScript(scripts[i], {dir.path(outputs[i]), input, meta, examples});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(readFile(input), gcode);
        EXPECT_EQ(readFile(meta), metadata);
    }
    ASSERT_EQ(runWpxconv({"-m", "bgcode", dir.path("expected.bgcode"), examples + "job.gcode"}).status, 0);
    // Unchanged inputs are not enough: the output, too, must be the one an ordinary run gives.
    EXPECT_EQ(readBytes(dir.path("bgcode.out")), readBytes(dir.path("expected.bgcode")));
}

// Runs the program with reads of one file failing once failAfter of its bytes are read.
ProgramRun runWithReadFailure(const std::string& failingFile, std::size_t failAfter,
                              const std::vector<std::string>& arguments) {
    // canonical resolves links and throws if the file is missing, so the preloaded library is
    // given the file's real path.
    std::vector<std::string> words = {fs::canonical(failingFile).string(), std::to_string(failAfter)};
    // The script takes the first two words as path and byte count, drops them with shift 2 and
    // runs the program on the rest. The variables are exported just before exec, so the preload
    // applies to the program and not to the shell that sets it up.
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The sanitizers' runtime would otherwise insist on being loaded first.
    return runScript(
        "WPX_FAIL_READ_PATH=\"$1\" WPX_FAIL_READ_AFTER=\"$2\" LD_PRELOAD=" WPX_READ_FAILURE_LIBRARY
        " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" ; export WPX_FAIL_READ_PATH "
        "WPX_FAIL_READ_AFTER LD_PRELOAD ASAN_OPTIONS; shift 2; exec \"$0\" \"$@\"",
        words);
}

TEST(ReadErrors, AreReportedAndLeaveNoOutput) {
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "G1 X" + std::to_string(i % 200) + ".5 Y3 E0.25\n";
    const std::string gcode = dir.write("job.gcode", text);
    const std::string metadata = examples + "job.meta";
    const std::string output = dir.path("out");
    ASSERT_EQ(runWpxconv(containerArguments(dir.path("job.wpx"), gcode, metadata, false)).status, 0);

    struct Case {
        const char* title;
        std::string failing;
        std::vector<std::size_t> failAfter;
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {"bgcode, G-code",
         gcode,
         {0, 50000, text.size() - 1},
         {"-m", "bgcode", output, gcode},
         "Couldn't read input file."},
        {"container, G-code",
         gcode,
         {50000},
         containerArguments(output, gcode, metadata, false),
         "Couldn't read input file."},
        {"compressed container, G-code",
         gcode,
         {0, 50000},
         containerArguments(output, gcode, metadata, true),
         "Couldn't read input file."},
        {"container, metadata",
         metadata,
         {0, 20},
         containerArguments(output, gcode, metadata, false),
         "Couldn't read input file."},
        // Past its size, the preview is read through whole, and its copy into the container fails.
        {"container, preview",
         examples + "p640x480.png",
         {0, 100, fs::file_size(examples + "p640x480.png") + 100},
         containerArguments(output, gcode, metadata, true),
         "Couldn't open binary file source."},
        {"gcode, container",
         dir.path("job.wpx"),
         {0, 5000},
         {"-m", "gcode", output, dir.path("job.wpx")},
         "Couldn't open binary file source."},
    };
    for (const auto& testCase : cases) {
        for (const std::size_t failAfter : testCase.failAfter) {
            SCOPED_TRACE(std::string(testCase.title) + ", failing after " + std::to_string(failAfter));
            fs::remove(output);
            const auto run = runWithReadFailure(testCase.failing, failAfter, testCase.arguments);
            EXPECT_EQ(run.status, 255);
            EXPECT_EQ(run.err, testCase.message + "\n");
            EXPECT_EQ(run.out.find("100%"), std::string::npos) << run.out;
            // bgcode and wpx runs create their output first and leave it empty; gcode runs make none.
            if (testCase.arguments[1] == "gcode") {
                EXPECT_FALSE(fileExists(output));
            } else {
                EXPECT_EQ(readFile(output), "");
            }
        }
    }
}

TEST(EndlessLines, AreRefusedWithoutExhaustingMemory) {
    ScratchDir dir;
    // /dev/zero has no line end, so its content is one line that never finishes; the run can end
    // only if the length is limited while reading.
    const std::string lineTooLong = "Error occured during processing file. Line is too long.\n";
    struct Case {
        const char* title;
        std::string script;
        std::string message;
    };
    // In the third row G28 passes and the semicolon turns the zeros into comment text, so the
    // comment limit is reported instead of the line limit. In the piped rows cat ends once the
    // program exits, as its next write finds the pipe closed.
    const Case cases[] = {
        {"zeros", "\"$0\" -m bgcode \"$1\" /dev/zero", lineTooLong},
        {"zeros through a pipe", "cat /dev/zero | \"$0\" -m bgcode \"$1\" /dev/stdin", lineTooLong},
        {"an endless comment through a pipe",
         "{ printf 'G28\\n;'; cat /dev/zero; } | \"$0\" -m bgcode \"$1\" /dev/stdin",
         "Error occured during processing file. Comment is too long.\n"},
        {"into a container",
         "\"$0\" -m wpx -c \"$1\" /dev/zero \"$2\"job.meta \"$2\"p64x48.png \"$2\"p220x165.png "
         "\"$2\"p640x480.png \"$2\"p800x600.png",
         lineTooLong},
        // Refused for its first bytes, without reading on (the output the runs above left stays as it is).
        {"zeros as the container", "\"$0\" -m gcode \"$1\" /dev/zero",
         "Specified file doesn't contain WPX file header.\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        // The limit only keeps a regression from hanging the suite; the runs take a fraction of a second.
        const auto run = runProgram(
            "/usr/bin/timeout", {"60", "/bin/sh", "-c", testCase.script, WPXCONV_PROGRAM, dir.path("out"), examples});
        // The program is the last command of each pipe, so this is its own status. timeout hands
        // it on unchanged but exits with 124 when the time is up, which tells a hang from a
        // refusal.
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.err, testCase.message);
        EXPECT_EQ(readFile(dir.path("out")), "");
    }
}

}  // namespace
