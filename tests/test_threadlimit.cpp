#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gcodegenerator.h"
#include "programrun.h"
#include "scratchdir.h"

// Runs of the built program under a limit on the processes and threads of its
// user (RLIMIT_NPROC), set by prlimit before the program starts. Root is not
// bound by the limit, so as root the program runs as nobody.

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> becomeNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};

bool runningAsRoot() { return geteuid() == 0; }

// Runs command, found on the PATH, as the user the limit binds.
// Variables to set, NAME=VALUE, come first.
ProgramRun runAsBoundUser(std::vector<std::string> command, const std::vector<std::string>& variables = {}) {
    if (runningAsRoot()) command.insert(command.begin(), becomeNobody.begin(), becomeNobody.end());
    command.insert(command.begin(), variables.begin(), variables.end());
    return runProgram("/usr/bin/env", command);
}

// The processes and threads the user runs now, counted as the limit counts
// them: every thread of every process whose real user id it is.
unsigned tasksOf(uid_t user) {
    unsigned tasks = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;  // not a process
        std::ifstream status(entry.path() / "status");
        bool owned = false;
        unsigned threads = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Uid:")) owned = std::stoul(line.substr(4)) == user;
            if (line.starts_with("Threads:")) threads = static_cast<unsigned>(std::stoul(line.substr(8)));
        }
        if (owned) tasks += threads;
    }
    return tasks;
}

// Runs command with room for threadsLeft threads beside its own process. The
// count is a snapshot: when the user's other tasks come and go meanwhile, the
// program gets a few threads more or fewer, which the checks allow.
ProgramRun runWithThreadsLeft(unsigned threadsLeft, uid_t user, std::vector<std::string> command) {
    const unsigned limit = tasksOf(user) + 1 + threadsLeft;
    // The leak check of a sanitized build needs a thread of its own at exit, which the limit refuses.
    const char* const sanitizerOptions = std::getenv("ASAN_OPTIONS");
    const std::string withoutLeakCheck =
        "ASAN_OPTIONS=" + std::string(sanitizerOptions != nullptr ? sanitizerOptions : "") + ":detect_leaks=0";
    const std::vector<std::string> setLimit = {"prlimit", "--nproc=" + std::to_string(limit), "--"};
    command.insert(command.begin(), setLimit.begin(), setLimit.end());
    return runAsBoundUser(std::move(command), {withoutLeakCheck});
}

TEST(ThreadLimit, CompressedContainerWhateverThreadsTheSystemGives) {
    uid_t user = getuid();
    if (runningAsRoot()) {
        const passwd* const nobody = getpwnam("nobody");
        if (nobody == nullptr) GTEST_SKIP() << "root is not bound by the limit, and there is no user nobody";
        user = nobody->pw_uid;
    }
    const ProgramRun probe = runAsBoundUser({"prlimit", "true"});
    if (probe.status != 0) GTEST_SKIP() << "cannot run a program as nobody under prlimit: " << probe.err;

    // The program and its inputs where the user can read them, and room to write.
    ScratchDir dir;
    fs::permissions(dir.root(), fs::perms::all);
    const std::string program = dir.path("wpxconv");
    fs::copy_file(WPXCONV_PROGRAM, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    std::vector<std::string> inputs = {dir.write("job.gcode", generateGCodeJob(6 << 20))};  // several blocks
    for (const char* name : {"job.meta", "p64x48.png", "p220x165.png", "p640x480.png", "p800x600.png"}) {
        inputs.push_back(dir.path(name));
        fs::copy_file(fs::path(WPX_SOURCE_DIR) / "examples" / name, inputs.back());
    }
    for (const std::string& input : inputs) {
        fs::permissions(input, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
    }
    const auto compressCommand = [&](const std::string& output) {
        std::vector<std::string> command = {program, "-m", "wpx", "-c", dir.path(output)};
        command.insert(command.end(), inputs.begin(), inputs.end());
        return command;
    };

    const ProgramRun unlimited = runAsBoundUser(compressCommand("unlimited.wpx"));
    ASSERT_EQ(unlimited.status, 0) << unlimited.err;
    ASSERT_EQ(unlimited.err, "");
    const std::vector<std::uint8_t> container = readBytes(dir.path("unlimited.wpx"));

    // No thread beside the program's own, one, and a few.
    for (unsigned threadsLeft : {0u, 1u, 3u}) {
        SCOPED_TRACE("threads left: " + std::to_string(threadsLeft));
        const std::string output = "limited" + std::to_string(threadsLeft) + ".wpx";
        const ProgramRun limited = runWithThreadsLeft(threadsLeft, user, compressCommand(output));
        ASSERT_EQ(limited.status, 0) << limited.err;
        EXPECT_EQ(limited.err, "");
        EXPECT_EQ(limited.out, unlimited.out);
        EXPECT_TRUE(readBytes(dir.path(output)) == container);
    }
}

}  // namespace
