#pragma once

// Turns the progress of one named stage of a run into an overall percentage
// and prints it as one line ("84%"). The plan is a chain of stages, each a
// range of the whole run: the first starts at 0, each further one where the
// previous one ends, and a stage after the first that ends at 100 completes
// the plan. Reports print only once the plan is complete; every bad input is
// ignored silently. Where the percentage goes is the owner's: a line on a
// stream, as the program prints it, or a call of its own.

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>

namespace wpxconv::detail {

class ProgressHandler {
public:
    // Gets each overall percentage, 0 to 100, as it is reported.
    using PercentReport = std::function<void(int percent)>;

    explicit ProgressHandler(PercentReport report);
    // Prints each percentage as a line of its own ("84%"), flushed.
    explicit ProgressHandler(std::ostream& stream);

    ProgressHandler(const ProgressHandler&) = delete;
    ProgressHandler& operator=(const ProgressHandler&) = delete;

    // True once a stage ending at 100 has been registered after the first one.
    bool isValid() const;

    // Registers one stage from start to end percent of the run; false, and no
    // change, when the stage breaks the chain or the plan is already complete.
    bool addProgressRecipe(std::string name, float start, float end);

    // Prints the overall percentage for percent (0 to 100) within the stage.
    void setProgress(std::string name, float percent);

private:
    std::string finalSection;
    std::string lastSection;
    std::map<std::string, std::pair<float, float>> recipes;
    PercentReport report;
};

}  // namespace wpxconv::detail
