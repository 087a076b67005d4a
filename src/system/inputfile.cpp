#include "system/inputfile.h"

#include <filesystem>

namespace wpxconv::detail {

std::ifstream openInputFile(const std::string& path, std::ios::openmode mode) {
    std::ifstream input(path, mode | std::ios::in);
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) input.setstate(std::ios::failbit);
    return input;
}

}  // namespace wpxconv::detail
