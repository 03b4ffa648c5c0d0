#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarsik::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path Write(std::string_view name, std::span<const std::byte> bytes) const;
    std::filesystem::path Write(std::string_view name, std::string_view text) const;

private:
    std::filesystem::path path_;
};

// The shared corpus of malformed PE files, when it is there.
std::optional<std::filesystem::path> CorpusDir();
// Every regular file of a folder, sorted by name.
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir);
std::vector<std::byte> ReadWholeFile(const std::filesystem::path& path);

}  // namespace tarsik::test
