#include "pipeline/loadingdata.h"

namespace wpxconv::detail {

LoadingData::LoadingData(const std::string& inputPath, const std::string& metadataPath, const std::string& previewPath1,
                         const std::string& previewPath2, const std::string& previewPath3,
                         const std::string& previewPath4)
    : inputPath(inputPath),
      metadataPath(metadataPath),
      previewPath1(previewPath1),
      previewPath2(previewPath2),
      previewPath3(previewPath3),
      previewPath4(previewPath4) {}

const std::string& LoadingData::getInputPath() const { return inputPath; }

const std::string& LoadingData::getMetadataPath() const { return metadataPath; }

const std::string& LoadingData::getPreviewPath(int index) const {
    switch (index) {
        case 0:
            return previewPath1;
        case 1:
            return previewPath2;
        case 2:
            return previewPath3;
        case 3:
            return previewPath4;
        default:
            return emptyPath;
    }
}

}  // namespace wpxconv::detail
