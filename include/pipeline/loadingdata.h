#pragma once

// The input set of one run: the input, metadata and four preview paths,
// exactly as written on the command line. It checks nothing.

#include <string>

namespace wpxconv::detail {

class LoadingData {
public:
    LoadingData(const std::string& inputPath, const std::string& metadataPath, const std::string& previewPath1,
                const std::string& previewPath2, const std::string& previewPath3, const std::string& previewPath4);

    const std::string& getInputPath() const;
    const std::string& getMetadataPath() const;
    // Index 0 is the smallest preview, 3 the biggest; any other index gives an empty path.
    const std::string& getPreviewPath(int index) const;

private:
    std::string inputPath;
    std::string metadataPath;
    std::string previewPath1;
    std::string previewPath2;
    std::string previewPath3;
    std::string previewPath4;
    std::string emptyPath;
};

}  // namespace wpxconv::detail
