#include "distinctfiles.h"

#include <filesystem>
#include <stdexcept>

#include "messages.h"

namespace {

// An output that does not exist yet can only be compared by its resolved path.
bool sameFile(const std::string& first, const std::string& second) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::exists(first, error) && fs::exists(second, error)) return fs::equivalent(first, second, error);
    // Made absolute first: a relative path with no existing start stays relative when resolved.
    const fs::path resolvedFirst = fs::weakly_canonical(fs::absolute(first, error), error);
    if (error) return false;
    const fs::path resolvedSecond = fs::weakly_canonical(fs::absolute(second, error), error);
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
