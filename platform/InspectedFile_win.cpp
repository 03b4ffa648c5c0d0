#include "InspectedFile.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "inspection/io/InOutError.h"

namespace tarsik::platform {

struct TInspectedFile::TImpl {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;  // unnamed: no other process can hand us its own object
    const void* view = nullptr;
    std::uint64_t size = 0;

    ~TImpl() {
        if (view != nullptr) ::UnmapViewOfFile(view);
        if (mapping != nullptr) ::CloseHandle(mapping);
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    }
};

namespace {
std::error_code LastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }
}  // namespace

TInspectedFile::TInspectedFile(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}
TInspectedFile::~TInspectedFile() = default;

std::unique_ptr<TInspectedFile> TInspectedFile::Open(const std::filesystem::path& path,
                                                     std::error_code& error) {
    auto impl = std::make_unique<TImpl>();
    // Read access only; others may go on reading, writing, renaming and deleting the file, as
    // they may on POSIX.
    impl->file = ::CreateFileW(path.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (impl->file == INVALID_HANDLE_VALUE) {
        error = LastError();
        return nullptr;
    }
    // Only a file on disk: a pipe or a character device (NUL, CON, COM1) could stall the reads.
    if (::GetFileType(impl->file) != FILE_TYPE_DISK) {
        error = NotRegularFileError();
        return nullptr;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(impl->file, &size)) {
        error = LastError();
        return nullptr;
    }
    impl->size = static_cast<std::uint64_t>(size.QuadPart);
    error.clear();
    return std::unique_ptr<TInspectedFile>(new TInspectedFile(std::move(impl)));
}

std::uint64_t TInspectedFile::Size() const { return impl_->size; }

std::size_t TInspectedFile::ReadAt(std::uint64_t offset, std::span<std::byte> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        // File offsets are signed 64-bit numbers: no file holds a byte past that, and ReadFile
        // refuses such an offset as an invalid parameter.
        if (at > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) break;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        const auto want = static_cast<DWORD>(
            std::min<std::size_t>(out.size() - done, std::numeric_limits<DWORD>::max()));
        DWORD got = 0;
        if (!::ReadFile(impl_->file, out.data() + done, want, &got, &position)) {
            // A synchronous read at or past the end fails with ERROR_HANDLE_EOF; any other
            // failure is no shorter file, and the caller must hear of it.
            const DWORD code = ::GetLastError();
            if (code == ERROR_HANDLE_EOF) break;
            throw EFileReadError(static_cast<int>(code),
                                 std::system_category().message(static_cast<int>(code)));
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

bool TInspectedFile::MapView(std::error_code& error) {
    if (impl_->view != nullptr) return true;
    impl_->mapping = ::CreateFileMappingW(impl_->file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (impl_->mapping == nullptr) {
        error = LastError();
        return false;
    }
    impl_->view = ::MapViewOfFile(impl_->mapping, FILE_MAP_READ, 0, 0, 0);
    if (impl_->view == nullptr) {
        error = LastError();
        return false;
    }
    error.clear();
    return true;
}

std::span<const std::byte> TInspectedFile::View() const {
    if (impl_->view == nullptr) return {};
    return {static_cast<const std::byte*>(impl_->view), static_cast<std::size_t>(impl_->size)};
}

std::optional<TFileStamp> TInspectedFile::Stamp() const {
    return StampOfOpenFile(reinterpret_cast<std::intptr_t>(impl_->file));
}

}  // namespace tarsik::platform
