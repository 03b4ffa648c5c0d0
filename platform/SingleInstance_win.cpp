#include "SingleInstance.h"

#include <windows.h>

namespace tarsik::platform {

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
