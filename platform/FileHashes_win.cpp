#include "FileHashes.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "inspection/text/DisplayForms.h"

namespace tarsik::platform {

namespace {

[[noreturn]] void Fail(const char* what, NTSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(status));
    throw EHashError(std::string("cannot compute the file's hashes: ") + what + ": status 0x" +
                     code);
}

bool Succeeded(NTSTATUS status) { return status >= 0; }

// One digest: its algorithm provider and its running hash, closed in reverse order.
class TDigest {
public:
    TDigest(LPCWSTR algorithm, const char* name, ULONG length) : name_(name), length_(length) {
        NTSTATUS status = ::BCryptOpenAlgorithmProvider(&algorithm_, algorithm, nullptr, 0);
        if (!Succeeded(status)) Fail(name_, status);
        // The system keeps the hash object's memory (Windows 7 and later).
        status = ::BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0);
        if (!Succeeded(status)) {
            ::BCryptCloseAlgorithmProvider(algorithm_, 0);
            Fail(name_, status);
        }
    }
    ~TDigest() {
        ::BCryptDestroyHash(hash_);
        ::BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
    TDigest(const TDigest&) = delete;
    TDigest& operator=(const TDigest&) = delete;

    void Update(std::span<const std::byte> bytes) {
        while (!bytes.empty()) {
            const auto part = static_cast<ULONG>(
                std::min<std::size_t>(bytes.size(), std::numeric_limits<ULONG>::max()));
            // The input is not written to; the parameter is merely not declared const.
            auto* input = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
            const NTSTATUS status = ::BCryptHashData(hash_, input, part, 0);
            if (!Succeeded(status)) Fail(name_, status);
            bytes = bytes.subspan(part);
        }
    }

    std::string Finish() {
        std::array<std::byte, 64> digest{};
        const NTSTATUS status =
            ::BCryptFinishHash(hash_, reinterpret_cast<PUCHAR>(digest.data()), length_, 0);
        if (!Succeeded(status)) Fail(name_, status);
        return LowerHex(std::span(digest).first(length_));
    }

private:
    const char* name_;
    ULONG length_;
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

struct THasher::TImpl {
    TDigest md5{BCRYPT_MD5_ALGORITHM, "MD5", 16};
    TDigest sha1{BCRYPT_SHA1_ALGORITHM, "SHA-1", 20};
    TDigest sha256{BCRYPT_SHA256_ALGORITHM, "SHA-256", 32};
};

THasher::THasher() : impl_(std::make_unique<TImpl>()) {}
THasher::~THasher() = default;

void THasher::Update(std::span<const std::byte> bytes) {
    impl_->md5.Update(bytes);
    impl_->sha1.Update(bytes);
    impl_->sha256.Update(bytes);
}

TFileHashes THasher::Finish() {
    return {impl_->md5.Finish(), impl_->sha1.Finish(), impl_->sha256.Finish()};
}

}  // namespace tarsik::platform
