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

// In the child: standard output (unless given standardOutput) and error to
// the capture files, then the program.
[[noreturn]] void execWithCaptures(const std::string& programPath, std::vector<char*>& argv,
                                   const std::string& capturesPath, const std::string& workingDirectory,
                                   int standardOutput = -1) {
    // The program starts as from a shell: no signal ignored or blocked by the test.
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(signalNumber, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int outFd = standardOutput >= 0
                          ? standardOutput
                          : open((capturesPath + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open((capturesPath + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(127);
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(127);
    execv(programPath.c_str(), argv.data());
    _exit(127);
}

std::string makeCapturesDirectory() {
    char pattern[] = "/tmp/wpxrun-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void endChild(int child, const std::string& capturesPath) {
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(capturesPath, ignored);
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

RunningProgram::RunningProgram(const std::string& programPath, const std::vector<std::string>& arguments)
    : capturesPath(makeCapturesDirectory()) {
    int input[2];
    if (pipe(input) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv = argumentVector(programPath, arguments);
    child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        close(input[1]);
        if (dup2(input[0], 0) < 0) _exit(127);
        execWithCaptures(programPath, argv, capturesPath, "");
    }
    close(input[0]);
    inputDescriptor = input[1];
    // A program that stops reading must fail the feed, not end the test.
    signal(SIGPIPE, SIG_IGN);
}

RunningProgram::~RunningProgram() {
    closeInput();
    endChild(child, capturesPath);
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

ProgramIntoFullPipe::ProgramIntoFullPipe(const std::string& programPath, const std::vector<std::string>& arguments,
                                         std::size_t room)
    : capturesPath(makeCapturesDirectory()) {
    int output[2];
    // Neither end stays open in the program but the one it is given, so
    // that closing the test's ends leaves no reader.
    if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    fcntl(output[1], F_SETPIPE_SZ, static_cast<int>(page));  // one page where the system allows it
    const int capacity = fcntl(output[1], F_GETPIPE_SZ);
    if (capacity <= 0 || room >= page) throw std::runtime_error("pipe size unknown, or no room in a page");
    // One write into the empty pipe fills every page but the last, and that
    // one but for room bytes. The pipe merges a small write into its last
    // page when the write fits there whole, and otherwise waits for a free page.
    fillerSize = static_cast<std::size_t>(capacity) - room;
    const std::string filler(fillerSize, '.');
    if (write(output[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
        throw std::runtime_error("filling the pipe failed");
    }
    std::vector<char*> argv = argumentVector(programPath, arguments);
    child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) execWithCaptures(programPath, argv, capturesPath, "", output[1]);
    close(output[1]);
    outputDescriptor = output[0];
}

ProgramIntoFullPipe::~ProgramIntoFullPipe() {
    closeOutput();
    endChild(child, capturesPath);
}

void ProgramIntoFullPipe::sendSignal(int signalNumber) { kill(child, signalNumber); }

void ProgramIntoFullPipe::closeOutput() {
    if (outputDescriptor >= 0) close(outputDescriptor);
    outputDescriptor = -1;
}

ProgramRun ProgramIntoFullPipe::wait() {
    ProgramRun run = collect(child, capturesPath);
    child = -1;
    std::string written;
    char piece[4096];
    for (ssize_t got; outputDescriptor >= 0 && (got = read(outputDescriptor, piece, sizeof piece)) > 0;) {
        written.append(piece, static_cast<std::size_t>(got));
    }
    run.out = written.size() > fillerSize ? written.substr(fillerSize) : "";
    return run;
}
