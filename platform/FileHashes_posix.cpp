#include "FileHashes.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>

#include "inspection/text/DisplayForms.h"

namespace tarsik::platform {

namespace {

[[noreturn]] void Fail(const char* what) {
    std::string message = std::string("cannot compute the file's hashes: ") + what;
    if (const unsigned long code = ::ERR_get_error(); code != 0) {
        std::array<char, 256> text{};
        ::ERR_error_string_n(code, text.data(), text.size());
        message += std::string(": ") + text.data();
    }
    ::ERR_clear_error();
    throw EHashError(message);
}

struct TContextFree {
    void operator()(EVP_MD_CTX* context) const { ::EVP_MD_CTX_free(context); }
};
using TContext = std::unique_ptr<EVP_MD_CTX, TContextFree>;

TContext Start(const EVP_MD* digest, const char* name) {
    TContext context(::EVP_MD_CTX_new());
    if (!context || digest == nullptr || ::EVP_DigestInit_ex(context.get(), digest, nullptr) != 1)
        Fail(name);
    return context;
}

// The digests, fetched from the library once for the program: the implicit fetch of EVP_md5()
// and its kin at every start costs more than hashing a small file. Null where the library does not
// offer one.
struct TDigests {
    const EVP_MD* md5 = ::EVP_MD_fetch(nullptr, "MD5", nullptr);
    const EVP_MD* sha1 = ::EVP_MD_fetch(nullptr, "SHA1", nullptr);
    const EVP_MD* sha256 = ::EVP_MD_fetch(nullptr, "SHA256", nullptr);
};

const TDigests& Digests() {
    static const TDigests digests;
    return digests;
}

std::string Hex(EVP_MD_CTX* context, const char* name) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (::EVP_DigestFinal_ex(context, digest.data(), &length) != 1) Fail(name);
    return LowerHex(std::as_bytes(std::span(digest.data(), length)));
}

}  // namespace

struct THasher::TImpl {
    TContext md5 = Start(Digests().md5, "MD5");
    TContext sha1 = Start(Digests().sha1, "SHA-1");
    TContext sha256 = Start(Digests().sha256, "SHA-256");
};

THasher::THasher() : impl_(std::make_unique<TImpl>()) {}
THasher::~THasher() = default;

void THasher::Update(std::span<const std::byte> bytes) {
    if (bytes.empty()) return;
    if (::EVP_DigestUpdate(impl_->md5.get(), bytes.data(), bytes.size()) != 1) Fail("MD5");
    if (::EVP_DigestUpdate(impl_->sha1.get(), bytes.data(), bytes.size()) != 1) Fail("SHA-1");
    if (::EVP_DigestUpdate(impl_->sha256.get(), bytes.data(), bytes.size()) != 1) Fail("SHA-256");
}

TFileHashes THasher::Finish() && {
    return {Hex(impl_->md5.get(), "MD5"), Hex(impl_->sha1.get(), "SHA-1"),
            Hex(impl_->sha256.get(), "SHA-256")};
}

struct TMd5::TImpl {
    TContext md5 = Start(Digests().md5, "MD5");
};

TMd5::TMd5() : impl_(std::make_unique<TImpl>()) {}
TMd5::~TMd5() = default;

void TMd5::Update(std::span<const std::byte> bytes) {
    if (!bytes.empty() && ::EVP_DigestUpdate(impl_->md5.get(), bytes.data(), bytes.size()) != 1)
        Fail("MD5");
}

std::string TMd5::Finish() && { return Hex(impl_->md5.get(), "MD5"); }

}  // namespace tarsik::platform
