#include "system/inputfile.h"

#include <filesystem>

namespace wpxconv::detail {

#if defined(__GLIBCXX__)
namespace {

// GCC's standard library keeps a file buffer's descriptor in a protected
// member, _M_file; a pointer to that member, taken in a class derived from
// it, reaches it in any file buffer. No object of this class is made. Other
// standard libraries give no descriptor, and a reader of a pipe then waits
// for the workers alone.
struct FileBufferDescriptor : std::filebuf {
    static int of(std::filebuf& buffer) { return (buffer.*&FileBufferDescriptor::_M_file).fd(); }
};

}  // namespace
#endif

std::ifstream openInputFile(const std::string& path, std::ios::openmode mode) {
    std::ifstream input(path, mode | std::ios::in);
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) input.setstate(std::ios::failbit);
    return input;
}

int inputDescriptor(std::istream& input) {
#if defined(__GLIBCXX__)
    auto* const file = dynamic_cast<std::filebuf*>(input.rdbuf());
    return file != nullptr && file->is_open() ? FileBufferDescriptor::of(*file) : -1;
#else
    (void)input;
    return -1;
#endif
}

}  // namespace wpxconv::detail
