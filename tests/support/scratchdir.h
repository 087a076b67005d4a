#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& root() const { return rootPath; }
    std::string path(std::string_view name) const { return rootPath + "/" + std::string(name); }

    // Writes a file below the directory and returns its path.
    std::string write(std::string_view name, std::string_view content) const;
    std::string write(std::string_view name, const std::vector<std::uint8_t>& content) const;

private:
    std::string rootPath;
};

std::string readFile(const std::string& path);
std::vector<std::uint8_t> readBytes(const std::string& path);
bool fileExists(const std::string& path);
// The size of the file at path, or -1 when there is none.
long long fileSize(const std::string& path);
