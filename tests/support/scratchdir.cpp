#include "scratchdir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

ScratchDir::ScratchDir() {
    // mkdtemp replaces the six X's in place with a unique suffix, so it needs a writable buffer
    // and pattern then holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "wpxtest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    rootPath = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(rootPath, ignored);
}

std::string ScratchDir::write(std::string_view name, std::string_view content) const {
    const std::string filePath = path(name);
    std::ofstream out(filePath, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + filePath);
    return filePath;
}

std::string ScratchDir::write(std::string_view name, const std::vector<std::uint8_t>& content) const {
    // The size goes along, so zero bytes in content are kept.
    return write(name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
    const std::string text = readFile(path);
    return {text.begin(), text.end()};
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

long long fileSize(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}
