#include "SignatureDatabase.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on.
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarsik::platform {

namespace {

class TDatabaseStream final : public TDatabaseFile {
public:
    TDatabaseStream() = default;
    ~TDatabaseStream() override {
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    }
    TDatabaseStream(const TDatabaseStream&) = delete;
    TDatabaseStream& operator=(const TDatabaseStream&) = delete;

    // Every read names its offset, so a read at an offset never moves the stream's place.
    std::size_t Read(std::span<std::byte> out) override {
        const std::size_t got = ReadOnce(next_, out);
        next_ += got;
        return got;
    }

    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const override {
        std::size_t done = 0;
        while (done < out.size()) {
            const std::size_t got = ReadOnce(offset + done, out.subspan(done));
            if (got == 0) break;
            done += got;
        }
        return done;
    }

    HANDLE file = INVALID_HANDLE_VALUE;

private:
    std::size_t ReadOnce(std::uint64_t offset, std::span<std::byte> out) const {
        const auto want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!::ReadFile(file, out.data(), want, &got, &at)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) return 0;
            throw InOutErrorFromSystem(static_cast<int>(error));
        }
        return got;
    }

    std::uint64_t next_ = 0;
};

}  // namespace

std::filesystem::path ExecutableDirectory() {
    // Long paths need more than MAX_PATH; the call truncates silently, so grow until it fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path UserDatabasePath() {
    // The environment first, as the shell sets it, so that a session can point it elsewhere; the
    // known folder when it is unset. Only an absolute path names a place.
    std::filesystem::path base;
    const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (length > 1) {
        std::wstring value(length, L'\0');
        const DWORD got = ::GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), length);
        if (got > 0 && got < length) {
            value.resize(got);
            base = value;
        }
    }
    if (!base.is_absolute()) {
        base.clear();
        PWSTR known = nullptr;
        if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)))
            base = known;
        ::CoTaskMemFree(known);
        if (!base.is_absolute()) return {};
    }
    return base / L"Tarsik" / L"Signs.txt";
}

EInOutError InOutErrorFromSystem(int systemCode) { return EInOutError(systemCode); }

std::unique_ptr<TDatabaseFile> OpenDatabase(const std::filesystem::path& path, TNoDatabase* why,
                                            TFileStamp* stamp, TDatabaseSharing sharing) {
    const auto none = [why](TNoDatabase reason) {
        if (why != nullptr) *why = reason;
        return nullptr;
    };
    if (path.empty()) return none(TNoDatabase::Missing);  // a place the system cannot tell
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return none(TNoDatabase::Missing);
        // Something is there that we cannot look at; opening it reports why.
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return none(TNoDatabase::Directory);
    }
    auto stream = std::make_unique<TDatabaseStream>();
    // Read sharing only, unless asked: nobody may change the database while it is scanned.
    const DWORD share = sharing == TDatabaseSharing::Anyone
                            ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                            : FILE_SHARE_READ;
    stream->file = ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (stream->file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return none(TNoDatabase::Missing);  // gone since the look above
        throw InOutErrorFromSystem(static_cast<int>(error));
    }
    // Only a file on disk is a database: a pipe or a character device (NUL, CON, COM1) could
    // stall the scan or never end it.
    if (::GetFileType(stream->file) != FILE_TYPE_DISK) return none(TNoDatabase::NotRegularFile);
    if (stamp != nullptr) {
        const std::optional<TFileStamp> opened =
            StampOfOpenFile(reinterpret_cast<std::intptr_t>(stream->file));
        if (!opened) return none(TNoDatabase::NotRegularFile);
        *stamp = *opened;
    }
    return stream;
}

}  // namespace tarsik::platform
