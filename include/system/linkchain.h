#pragma once

// The symbolic links a path passes through.

#include <filesystem>
#include <string>
#include <vector>

namespace wpxconv::detail {

// The paths that opening path passes through: path made absolute, then the
// target of each symbolic link in turn (at most 40), up to the first that is
// no link, whether it exists or not. Following by hand reaches a link's
// missing target, where resolving the path would stop at the link. Empty
// when path cannot be made absolute or a link cannot be read.
std::vector<std::filesystem::path> linkChain(const std::string& path);

}  // namespace wpxconv::detail
