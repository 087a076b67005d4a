#pragma once

#include <string>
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
