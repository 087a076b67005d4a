/*
 * Runs programs as child processes and returns their exit status with all they wrote. Output goes
 * to files instead of pipes, so a child cannot block because nobody reads it. runProgram does the
 * whole run in one call, while RunningProgram keeps the child alive to be fed and signalled until
 * wait collects it. Both share the same steps for starting and collecting.
 */
#include "programrun.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "scratchdir.h"

namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pointers borrow from programPath and arguments, which must outlive the result. execv needs
// the null pointer at the end to find where the list stops.
std::vector<char*> argumentVector(const std::string& programPath, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(programPath.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// In the child: standard output and error to the capture files, then the program.
[[noreturn]] void execWithCaptures(const std::string& programPath, std::vector<char*>& argv,
                                   const std::string& capturesPath, const std::string& workingDirectory) {
    // The program starts as from a shell: no signal ignored or blocked by the test.
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(signalNumber, SIG_DFL);
    // Blocked signals stay blocked across execv, so resetting the handlers alone would not be
    // enough.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int outFd = open((capturesPath + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open((capturesPath + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stdio buffers that the child copied from the test process,
    // which would otherwise run or be written twice.
    if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(127);
    // Done before execv, so a relative programPath is looked up from workingDirectory.
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(127);
    execv(programPath.c_str(), argv.data());
    // Reached only when execv fails, since on success it does not return.
    _exit(127);
}

// The files are read only after the child has ended, when its own output is complete.
ProgramRun collect(pid_t child, const std::string& capturesPath) {
    int waitStatus = 0;
    if (waitpid(child, &waitStatus, 0) != child) throw std::runtime_error("waitpid failed");
    ProgramRun run;
    // Death by a signal is reported as a shell does it: SIGKILL, number 9, gives 137.
    run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    run.out = readWhole(capturesPath + "/stdout");
    run.err = readWhole(capturesPath + "/stderr");
    return run;
}

}  // namespace

ProgramRun runProgram(const std::string& programPath, const std::vector<std::string>& arguments,
                      const std::string& workingDirectory) {
    ScratchDir captures;
    std::vector<char*> argv = argumentVector(programPath, arguments);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) execWithCaptures(programPath, argv, captures.root(), workingDirectory);
    return collect(child, captures.root());
}

RunningProgram::RunningProgram(const std::string& programPath, const std::vector<std::string>& arguments) {
    char pattern[] = "/tmp/wpxrun-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    capturesPath = pattern;
    int input[2];
    if (pipe(input) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv = argumentVector(programPath, arguments);
    child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // The child must drop its copy of the write end; while it held one, its standard input
        // would never reach end of file.
        close(input[1]);
        if (dup2(input[0], 0) < 0) _exit(127);
        execWithCaptures(programPath, argv, capturesPath, "");
    }
    // With the parent's read end closed, writing fails once the child has gone, instead of filling
    // a pipe that nobody reads.
    close(input[0]);
    inputDescriptor = input[1];
    // A program that stops reading must fail the feed, not end the test.
    signal(SIGPIPE, SIG_IGN);
}

RunningProgram::~RunningProgram() {
    closeInput();
    // True only if wait has not collected the child. After the kill, waitpid removes the zombie.
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    std::error_code ignored;
    // The overload with an error code is used because an exception must not leave a destructor.
    std::filesystem::remove_all(capturesPath, ignored);
}

// write may take only part of the bytes, so the loop goes on with the rest. False means that a
// write failed, though earlier pieces may have arrived.
bool RunningProgram::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(inputDescriptor, bytes.data(), bytes.size());
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void RunningProgram::closeInput() {
    if (inputDescriptor >= 0) close(inputDescriptor);
    // Marks the descriptor as closed, so that wait and the destructor can both call this without
    // closing a reused number.
    inputDescriptor = -1;
}

void RunningProgram::sendSignal(int signalNumber) { kill(child, signalNumber); }

ProgramRun RunningProgram::wait() {
    // A program that reads until end of file would otherwise never finish, and collect would
    // block.
    closeInput();
    const ProgramRun run = collect(child, capturesPath);
    // Keeps the destructor from killing a process that has since been given the same id.
    child = -1;
    return run;
}
