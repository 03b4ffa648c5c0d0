#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "inspection/io/FileSource.h"
#include "platform/FileStamp.h"

namespace tarsik::platform {

// A file opened for inspection: read access only, other processes free to read and write it
// meanwhile. The core reads it through positioned reads, which cannot fault when the file shrinks
// under a mapping; the read-only view is made on request.
// The error Open gives for what is not a regular file (a FIFO, a device, a socket), which could
// stall the open or the reads, or never end: "Not a regular file".
std::error_code NotRegularFileError();

class TInspectedFile final : public TFileSource {
public:
    // nullptr, with error set, when the file cannot be opened or is not a regular file. Never
    // waits: a FIFO swapped in for the path is refused, not waited on.
    static std::unique_ptr<TInspectedFile> Open(const std::filesystem::path& path,
                                                std::error_code& error);
    ~TInspectedFile() override;
    TInspectedFile(const TInspectedFile&) = delete;
    TInspectedFile& operator=(const TInspectedFile&) = delete;

    // Size as it was when the file was opened.
    std::uint64_t Size() const override;
    // A positioned read; fewer bytes near the end, EFileReadError when the system's read fails.
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const override;

    // Maps a private read-only view of the whole file. Fails (false, error set) for an empty file.
    bool MapView(std::error_code& error);
    // The mapped view; empty before MapView succeeded.
    std::span<const std::byte> View() const;

    // The opened file's identity, size and last change as they are now; none when the system
    // cannot tell. Two inspections saw the same version of a file when their stamps are equal.
    std::optional<TFileStamp> Stamp() const;

private:
    struct TImpl;
    explicit TInspectedFile(std::unique_ptr<TImpl> impl);
    std::unique_ptr<TImpl> impl_;
};

}  // namespace tarsik::platform
