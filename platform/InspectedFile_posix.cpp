#include "InspectedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "inspection/io/InOutError.h"

namespace tarsik::platform {

struct TInspectedFile::TImpl {
    int fd = -1;
    std::uint64_t size = 0;
    void* view = nullptr;

    ~TImpl() {
        if (view != nullptr) ::munmap(view, static_cast<std::size_t>(size));
        if (fd >= 0) ::close(fd);
    }
};

TInspectedFile::TInspectedFile(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}
TInspectedFile::~TInspectedFile() = default;

std::unique_ptr<TInspectedFile> TInspectedFile::Open(const std::filesystem::path& path,
                                                     std::error_code& error) {
    auto impl = std::make_unique<TImpl>();
    // Non-blocking: a FIFO would otherwise hold the open up until some writer came along. Only
    // what the opened descriptor is counts, so a path swapped since a caller looked is no risk.
    impl->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (impl->fd < 0) {
        error.assign(errno, std::generic_category());
        return nullptr;
    }
    struct stat info {};
    if (::fstat(impl->fd, &info) != 0) {
        error.assign(errno, std::generic_category());
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                      : NotRegularFileError();
        return nullptr;
    }
    impl->size = static_cast<std::uint64_t>(info.st_size);
    error.clear();
    return std::unique_ptr<TInspectedFile>(new TInspectedFile(std::move(impl)));
}

std::uint64_t TInspectedFile::Size() const { return impl_->size; }

std::size_t TInspectedFile::ReadAt(std::uint64_t offset, std::span<std::byte> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
        const ssize_t got =
            ::pread(impl_->fd, out.data() + done, out.size() - done, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) continue;
            // A failed read is no shorter file: the caller must hear of it.
            const int code = errno;
            throw EFileReadError(code, std::generic_category().message(code));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool TInspectedFile::MapView(std::error_code& error) {
    if (impl_->view != nullptr) return true;
    if (impl_->size == 0 || impl_->size > std::numeric_limits<std::size_t>::max()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    void* view = ::mmap(nullptr, static_cast<std::size_t>(impl_->size), PROT_READ, MAP_PRIVATE,
                        impl_->fd, 0);
    if (view == MAP_FAILED) {
        error.assign(errno, std::generic_category());
        return false;
    }
    impl_->view = view;
    error.clear();
    return true;
}

std::span<const std::byte> TInspectedFile::View() const {
    if (impl_->view == nullptr) return {};
    return {static_cast<const std::byte*>(impl_->view), static_cast<std::size_t>(impl_->size)};
}

std::optional<TFileStamp> TInspectedFile::Stamp() const { return StampOfOpenFile(impl_->fd); }

}  // namespace tarsik::platform
