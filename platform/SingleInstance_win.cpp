#include "SingleInstance.h"

#include <windows.h>

// After windows.h, whose types it uses.
#include <sddl.h>

#include <cstring>
#include <vector>

namespace tarsik::platform {

std::optional<std::string> InstanceChannelName(const std::string& name) {
    // Pipe names are global: the user's security identifier keeps one user's channel apart from
    // another's.
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
    std::optional<std::string> channel;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        TOKEN_USER user{};
        std::memcpy(&user, buffer.data(), sizeof user);
        LPSTR sid = nullptr;
        if (::ConvertSidToStringSidA(user.User.Sid, &sid)) {
            channel = name + "-" + sid;
            ::LocalFree(sid);
        }
    }
    ::CloseHandle(token);
    return channel;
}

struct TInstanceLock::TImpl {
    HANDLE mutex = nullptr;
    TInstanceLockResult result = TInstanceLockResult::Unavailable;

    ~TImpl() {
        if (mutex != nullptr) ::CloseHandle(mutex);
    }
};

TInstanceLock::TInstanceLock(const std::string& name) : impl_(std::make_unique<TImpl>()) {
    const std::wstring wide(name.begin(), name.end());  // the names we use are plain ASCII
    // Owned by the caller from its creation, default security; the system reports
    // ERROR_ALREADY_EXISTS (183) when another instance made it first.
    impl_->mutex = ::CreateMutexW(nullptr, TRUE, wide.c_str());
    const DWORD error = ::GetLastError();
    if (impl_->mutex == nullptr) return;
    impl_->result = error == ERROR_ALREADY_EXISTS ? TInstanceLockResult::AlreadyHeld
                                                  : TInstanceLockResult::Acquired;
}

TInstanceLock::~TInstanceLock() = default;

TInstanceLockResult TInstanceLock::Result() const { return impl_->result; }

}  // namespace tarsik::platform
