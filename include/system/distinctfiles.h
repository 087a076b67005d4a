#pragma once

// The check that no two paths of a run name one file.

#include <string>
#include <vector>

namespace wpxconv::detail {

// Throws std::invalid_argument "Arguments duplicated. They should be unique."
// when two of the paths are the same string or name the same file: the same
// file on disk when both exist (a link, a bind mount, /dev/stdin redirected
// from it), otherwise the same path once resolved. Empty paths name no file
// and take no part.
void requireDistinctFiles(const std::vector<std::string>& paths);

}  // namespace wpxconv::detail
