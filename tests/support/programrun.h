#pragma once

#include <cstddef>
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

// The built program started with its standard output a pipe that the test
// holds and does not read, filled beforehand but for room bytes (less than
// a page): the program's writes there, a progress line each, go in while
// they fit, and the first that does not waits, at a point the test knows,
// for what the test does next. Standard error is collected as runProgram
// does.
class ProgramIntoFullPipe {
public:
    ProgramIntoFullPipe(const std::string& programPath, const std::vector<std::string>& arguments, std::size_t room);
    ~ProgramIntoFullPipe();
    ProgramIntoFullPipe(const ProgramIntoFullPipe&) = delete;
    ProgramIntoFullPipe& operator=(const ProgramIntoFullPipe&) = delete;

    void sendSignal(int signalNumber);
    // Closes the pipe's reading end: the waiting write then meets a pipe nobody reads.
    void closeOutput();
    // Waits for the program to end; out is what it wrote into the pipe, or
    // nothing once closeOutput() was called.
    ProgramRun wait();

private:
    std::string capturesPath;
    int outputDescriptor = -1;  // the pipe's reading end
    std::size_t fillerSize = 0;
    int child = -1;
};

// The words of an encoding run of the example job's metadata and previews:
// mode is "bgcode", "wpx" or "wpx -c".
inline std::vector<std::string> encodingArguments(const std::string& mode, const std::string& output,
                                                  const std::string& input) {
    if (mode == "bgcode") return {"-m", "bgcode", output, input};
    const std::string examples = WPX_SOURCE_DIR "/examples/";
    std::vector<std::string> words = {"-m", "wpx"};
    if (mode == "wpx -c") words.push_back("-c");
    words.insert(words.end(), {output, input, examples + "job.meta", examples + "p64x48.png", examples + "p220x165.png",
                               examples + "p640x480.png", examples + "p800x600.png"});
    return words;
}
