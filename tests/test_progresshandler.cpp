/*
 * Runs ProgressHandler through a table of cases: each registers a plan of named percentage ranges,
 * checks whether the plan counts as complete, then sends reports and compares the whole printed
 * text. A report's percent is relative to its own section and comes out as a position in the whole
 * run. A separate test pins the section name constants to their exact strings.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "format/constants.h"
#include "pipeline/progresshandler.h"
#include "testnames.h"

using namespace wpxconv::detail;

namespace {

struct Recipe {
    const char* name;
    float start;
    float end;
    // The result expected from addProgressRecipe. A range is taken when it starts at 0 or where
    // the previous one ended, ends above its start and stays within 100.
    bool accepted;
};

struct Report {
    const char* name;
    float percent;
};

struct ProgressCase {
    const char* title;
    std::vector<Recipe> plan;
    std::vector<Report> reports;
    // Expected isValid() once the whole plan has been offered, refused recipes included.
    bool complete;
    const char* printed;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProgressCase.
void PrintTo(const ProgressCase& testCase, std::ostream* os) { *os << testCase.title; }

class ProgressHandlerCases : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressHandlerCases, RegistersAndPrints) {
    const ProgressCase& testCase = GetParam();
    std::ostringstream out;
    // Each case needs a fresh handler, because a completed plan accepts no further sections.
    ProgressHandler progress(out);
    for (const auto& recipe : testCase.plan) {
        EXPECT_EQ(progress.addProgressRecipe(recipe.name, recipe.start, recipe.end), recipe.accepted)
            << recipe.name << " " << recipe.start << " " << recipe.end;
    }
    EXPECT_EQ(progress.isValid(), testCase.complete);
    // Reports return nothing that is checked here, so an ignored one shows only as a line absent
    // from the output.
    for (const auto& report : testCase.reports) progress.setProgress(report.name, report.percent);
    EXPECT_EQ(out.str(), testCase.printed);
}

const std::vector<Recipe> bgcodePlan = {{"processing", 0, 80, true}, {"saving", 80, 100, true}};
// Reports scale into these ranges and lose their fraction: processing at 50 gives 5 + 0.5 * 75 =
// 42.5, printed as 42%, and saving at 95 gives 95 + 0.95 * 5 = 99.75, printed as 99%.
const std::vector<Recipe> compressedWpxPlan = {
    {"general", 0, 5, true}, {"processing", 5, 80, true}, {"compression", 80, 95, true}, {"saving", 95, 100, true}};

INSTANTIATE_TEST_SUITE_P(
    Plans, ProgressHandlerCases,
    testing::Values(
        ProgressCase{"nothing registered", {}, {{"saving", 50}}, false, ""},
        ProgressCase{"incomplete plan is silent", {{"processing", 0, 80, true}}, {{"processing", 50}}, false, ""},
        ProgressCase{"first section must start at 0", {{"processing", 5, 80, false}}, {}, false, ""},
        ProgressCase{
            "single section to 100 stays incomplete", {{"processing", 0, 100, true}}, {{"processing", 50}}, false, ""},
        ProgressCase{
            "gap in the chain is rejected", {{"processing", 0, 80, true}, {"saving", 79, 100, false}}, {}, false, ""},
        ProgressCase{"bad ranges are rejected",
                     {{"a", -1, 10, false}, {"a", 0, 101, false}, {"a", 10, 10, false}, {"a", 20, 10, false}},
                     {},
                     false,
                     ""},
        ProgressCase{"closed after completion",
                     {{"processing", 0, 80, true},
                      {"saving", 80, 100, true},
                      {"extra", 100, 100, false},
                      {"late", 0, 50, false}},
                     {},
                     true,
                     ""},
        ProgressCase{"bgcode plan values",
                     bgcodePlan,
                     {{"saving", 20}, {"saving", 100}, {"processing", 50}, {"processing", 100}},
                     true,
                     "84%\n100%\n40%\n80%\n"},
        ProgressCase{"truncation toward zero", compressedWpxPlan, {{"processing", 50}}, true, "42%\n"},
        ProgressCase{
            "bad reports are silent", bgcodePlan, {{"saving", -1}, {"saving", 101}, {"unknown", 50}}, true, ""},
        ProgressCase{"repeats are printed", bgcodePlan, {{"saving", 20}, {"saving", 20}}, true, "84%\n84%\n"},
        ProgressCase{
            "compressed wpx run ends",
            compressedWpxPlan,
            {{"compression", 95}, {"compression", 100}, {"saving", 5}, {"saving", 10}, {"saving", 95}, {"saving", 100}},
            true,
            "94%\n95%\n95%\n95%\n99%\n100%\n"}),
    TitleAsTestName());

// The plans above spell their section names as literals, so a renamed constant would go unnoticed
// without this test.
TEST(ProgressHandler, StageNames) {
    EXPECT_EQ(Constants::generalProgressSection, "general");
    EXPECT_EQ(Constants::processingProgressSection, "processing");
    EXPECT_EQ(Constants::compressionProgressSection, "compression");
    EXPECT_EQ(Constants::savingProgressSection, "saving");
    EXPECT_EQ(Constants::disassemblingProgressSection, "disasseling");
}

}  // namespace
