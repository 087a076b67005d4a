/*
 * Checks that a LoadingData gives back the paths it was constructed with, the previews by an index
 * counted from 0, and an empty string for an index outside 0 to 3.
 */
#include <gtest/gtest.h>

#include "pipeline/loadingdata.h"

using namespace wpxconv::detail;

TEST(LoadingData, AccessorsReturnThePathsInTheirPlaces) {
    const LoadingData data("in.gcode", "job.meta", "p1.png", "p2.png", "p3.png", "p4.png");
    EXPECT_EQ(data.getInputPath(), "in.gcode");
    EXPECT_EQ(data.getMetadataPath(), "job.meta");
    EXPECT_EQ(data.getPreviewPath(0), "p1.png");
    EXPECT_EQ(data.getPreviewPath(1), "p2.png");
    EXPECT_EQ(data.getPreviewPath(2), "p3.png");
    EXPECT_EQ(data.getPreviewPath(3), "p4.png");
}

TEST(LoadingData, IndexOutOfRangeGivesEmptyPath) {
    const LoadingData data("in", "meta", "p1", "p2", "p3", "p4");
    EXPECT_EQ(data.getPreviewPath(4), "");
    // Both ends are tried: 4 is one past the last preview, -1 one before the first.
    EXPECT_EQ(data.getPreviewPath(-1), "");
}

TEST(LoadingData, MissingPathsStayEmpty) {
    const LoadingData data("in.wpx", "", "", "", "", "");
    EXPECT_EQ(data.getInputPath(), "in.wpx");
    EXPECT_EQ(data.getMetadataPath(), "");
    EXPECT_EQ(data.getPreviewPath(3), "");
}
