#include "system/inputfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace wpxconv::detail {

InputFile::InputFile() : std::istream(nullptr) {}

InputFile::InputFile(const std::string& path) : InputFile() { open(path); }

void InputFile::open(const std::string& path) {
    close();
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::error_code ignored;
    if (descriptor < 0 || std::filesystem::is_directory(path, ignored)) {
        if (descriptor >= 0) ::close(descriptor);
        setstate(std::ios::failbit);
        return;
    }
    // The buffer owns the descriptor from here, and closes it.
    file = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(descriptor, std::ios::in);
    if (!file->is_open()) {
        ::close(descriptor);
        file.reset();
        setstate(std::ios::failbit);
        return;
    }
    rdbuf(file.get());  // the state good again
}

void InputFile::close() {
    if (!file) return;
    rdbuf(nullptr);
    file.reset();
}

int inputDescriptor(std::istream& input) {
    auto* const file = dynamic_cast<__gnu_cxx::stdio_filebuf<char>*>(input.rdbuf());
    return file != nullptr ? file->fd() : -1;
}

}  // namespace wpxconv::detail
