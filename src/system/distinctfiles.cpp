#include "system/distinctfiles.h"

#include <filesystem>
#include <stdexcept>

#include "format/messages.h"
#include "system/linkchain.h"

namespace wpxconv::detail {

namespace {

namespace fs = std::filesystem;

// Where writing to path would create a file that does not exist yet: the
// end of its links, resolved; made absolute first, since a relative path
// with no existing start would stay relative.
fs::path resolvedPath(const std::string& path, std::error_code& error) {
    const std::vector<fs::path> chain = linkChain(path);
    if (chain.empty()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    return fs::weakly_canonical(chain.back(), error);
}

// An output that does not exist yet can only be compared by its resolved path.
bool sameFile(const std::string& first, const std::string& second) {
    std::error_code error;
    if (fs::exists(first, error) && fs::exists(second, error)) return fs::equivalent(first, second, error);
    const fs::path resolvedFirst = resolvedPath(first, error);
    if (error) return false;
    const fs::path resolvedSecond = resolvedPath(second, error);
    return !error && resolvedFirst == resolvedSecond;
}

}  // namespace

void requireDistinctFiles(const std::vector<std::string>& paths) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        for (std::size_t j = i + 1; j < paths.size(); ++j) {
            if (paths[i].empty() || paths[j].empty()) continue;
            if (paths[i] == paths[j] || sameFile(paths[i], paths[j])) {
                throw std::invalid_argument(Messages::duplicatedPaths);
            }
        }
    }
}

}  // namespace wpxconv::detail
