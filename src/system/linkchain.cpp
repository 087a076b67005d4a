/*
 * Follows a path link by link, keeping every step as an absolute path.
 */
#include "system/linkchain.h"

namespace wpxconv::detail {

std::vector<std::filesystem::path> linkChain(const std::string& path) {
    namespace fs = std::filesystem;
    constexpr int maxLinksFollowed = 40;
    std::error_code error;
    std::vector<fs::path> chain = {fs::absolute(path, error)};
    for (int followed = 0; !error && followed < maxLinksFollowed; ++followed) {
        std::error_code missing;  // a path that names nothing ends the chain, and is no error
        if (!fs::is_symlink(fs::symlink_status(chain.back(), missing))) return chain;
        const fs::path target = fs::read_symlink(chain.back(), error);
        // A relative target counts from the directory of its link: /a/b pointing to c gives /a/c.
        chain.push_back(target.is_absolute() ? target : chain.back().parent_path() / target);
    }
    // A loop of links ends at the limit and still returns its steps.
    return error ? std::vector<fs::path>{} : chain;
}

}  // namespace wpxconv::detail
