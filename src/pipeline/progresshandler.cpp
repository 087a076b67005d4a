/*
 * Maps the percent of the stage at work onto one overall percent. Stages are added in order from
 * 0, each starting where the last ended, until a later one ends at 100; before that, progress is
 * silently ignored.
 */
#include "pipeline/progresshandler.h"

#include <cstdint>
#include <utility>

namespace wpxconv::detail {

ProgressHandler::ProgressHandler(PercentReport report) : report(std::move(report)) {}

// The stream is held by reference, so it must outlive the handler.
ProgressHandler::ProgressHandler(std::ostream& stream)
    : report([&stream](int percent) { stream << percent << "%" << std::endl; }) {}

bool ProgressHandler::isValid() const { return !recipes.empty() && !finalSection.empty(); }

bool ProgressHandler::addProgressRecipe(std::string name, float start, float end) {
    if (start < 0 || end > 100 || start >= end) return false;
    if (!finalSection.empty()) return false;

    if (recipes.empty()) {
        // A first stage never completes the plan, even when it ends at 100.
        if (start != 0) return false;
        recipes[name] = {start, end};
        lastSection = std::move(name);
        return true;
    }

    // Compared exactly, so a gap or an overlap between stages is refused.
    if (recipes.at(lastSection).second != start) return false;
    recipes[name] = {start, end};
    if (end == 100) finalSection = name;
    lastSection = std::move(name);
    return true;
}

void ProgressHandler::setProgress(std::string name, float percent) {
    if (!isValid() || percent < 0 || percent > 100) return;
    const auto recipe = recipes.find(name);
    if (recipe == recipes.end()) return;

    const auto [start, end] = recipe->second;
    // Single precision in exactly this order, so the printed values are reproducible.
    const float difference = end - start;
    const float scaled = percent * difference;
    // A stage from 20 to 60 at 50 percent gives 50 * 40 / 100 + 20 = 40.
    const float overall = scaled / 100.0f + start;
    report(static_cast<std::int32_t>(overall));
}

}  // namespace wpxconv::detail
