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

// An algorithm provider, opened once for the program: opening one costs far more than a hash,
// and a provider's handle may be used from several threads at once.
class TAlgorithm {
public:
    TAlgorithm(LPCWSTR algorithm, const char* name) {
        const NTSTATUS status = ::BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0);
        if (!Succeeded(status)) Fail(name, status);
    }
    ~TAlgorithm() { ::BCryptCloseAlgorithmProvider(handle_, 0); }
    TAlgorithm(const TAlgorithm&) = delete;
    TAlgorithm& operator=(const TAlgorithm&) = delete;

    BCRYPT_ALG_HANDLE Handle() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// The three providers, opened together at first use; a failed opening raises, and the next
// hasher tries again.
struct TAlgorithms {
    TAlgorithm md5{BCRYPT_MD5_ALGORITHM, "MD5"};
    TAlgorithm sha1{BCRYPT_SHA1_ALGORITHM, "SHA-1"};
    TAlgorithm sha256{BCRYPT_SHA256_ALGORITHM, "SHA-256"};
};

const TAlgorithms& Algorithms() {
    static const TAlgorithms algorithms;
    return algorithms;
}

// One running digest of one of the shared providers.
class TDigest {
public:
    TDigest(BCRYPT_ALG_HANDLE algorithm, const char* name, ULONG length)
        : name_(name), length_(length) {
        // The system keeps the hash object's memory (Windows 7 and later).
        const NTSTATUS status = ::BCryptCreateHash(algorithm, &hash_, nullptr, 0, nullptr, 0, 0);
        if (!Succeeded(status)) Fail(name_, status);
    }
    ~TDigest() { ::BCryptDestroyHash(hash_); }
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
    BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

struct THasher::TImpl {
    const TAlgorithms& algorithms = Algorithms();
    TDigest md5{algorithms.md5.Handle(), "MD5", 16};
    TDigest sha1{algorithms.sha1.Handle(), "SHA-1", 20};
    TDigest sha256{algorithms.sha256.Handle(), "SHA-256", 32};
};

THasher::THasher() : impl_(std::make_unique<TImpl>()) {}
THasher::~THasher() = default;

void THasher::Update(std::span<const std::byte> bytes) {
    impl_->md5.Update(bytes);
    impl_->sha1.Update(bytes);
    impl_->sha256.Update(bytes);
}

TFileHashes THasher::Finish() && {
    return {impl_->md5.Finish(), impl_->sha1.Finish(), impl_->sha256.Finish()};
}

struct TMd5::TImpl {
    TDigest md5{Algorithms().md5.Handle(), "MD5", 16};
};

TMd5::TMd5() : impl_(std::make_unique<TImpl>()) {}
TMd5::~TMd5() = default;

void TMd5::Update(std::span<const std::byte> bytes) { impl_->md5.Update(bytes); }

std::string TMd5::Finish() && { return impl_->md5.Finish(); }

}  // namespace tarsik::platform
