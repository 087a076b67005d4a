#include "distinctfiles.h"

#include <filesystem>
#include <stdexcept>

#include "messages.h"

namespace {

namespace fs = std::filesystem;

// Where writing to path would create a file that does not exist yet. A link
// to a missing file is followed by hand, since resolving a path stops at the
// first part that does not exist; a relative path is made absolute first,
// since with no existing start it would stay relative.
fs::path resolvedPath(const std::string& path, std::error_code& error) {
    constexpr int maxLinksFollowed = 40;
    fs::path resolved = fs::absolute(path, error);
    for (int followed = 0; !error && followed < maxLinksFollowed; ++followed) {
        std::error_code missing;  // a path that names nothing is no error here
        if (!fs::is_symlink(fs::symlink_status(resolved, missing))) break;
        const fs::path target = fs::read_symlink(resolved, error);
        resolved = target.is_absolute() ? target : resolved.parent_path() / target;
    }
    return error ? resolved : fs::weakly_canonical(resolved, error);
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
