#pragma once

#include <string>
#include <string_view>
#include <vector>

// What one run of the built program gave.
struct ProgramRun {
    int status = -1;  // exit status as a shell sees it
    std::string out;
    std::string err;
};

// Runs the program at programPath with the arguments in workingDirectory
// (the current one when empty) and collects its exit status and output.
ProgramRun runProgram(const std::string& programPath, const std::vector<std::string>& arguments,
                      const std::string& workingDirectory = "");

inline ProgramRun runWpxconv(const std::vector<std::string>& arguments, const std::string& workingDirectory = "") {
    return runProgram(WPXCONV_PROGRAM, arguments, workingDirectory);
}

// The built program started with a pipe as its standard input, which the
// test feeds while the program runs, and its output collected as runProgram
// does.
class RunningProgram {
public:
    RunningProgram(const std::string& programPath, const std::vector<std::string>& arguments);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Writes bytes to the program's standard input; false once it stopped reading.
    bool feed(std::string_view bytes);
    void closeInput();
    void sendSignal(int signalNumber);
    // Waits for the program to end.
    ProgramRun wait();

private:
    std::string capturesPath;
    int inputDescriptor = -1;
    int child = -1;
};
