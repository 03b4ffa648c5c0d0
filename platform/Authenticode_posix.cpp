#include "Authenticode.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <climits>

#include "inspection/directories/Certificates.h"
#include "platform/FileHashes.h"

namespace tarsik::platform {

namespace {

struct TPkcs7Free {
    void operator()(PKCS7* p7) const { ::PKCS7_free(p7); }
};

// The DER of a name, rendered the same way on every system.
std::string NameText(const X509_NAME* name) {
    unsigned char* der = nullptr;
    const int length = ::i2d_X509_NAME(name, &der);
    if (length <= 0) return {};
    std::string text =
        DistinguishedNameText(std::as_bytes(std::span(der, static_cast<std::size_t>(length))));
    ::OPENSSL_free(der);
    return text;
}

class TEvpHasher final : public TAuthenticodeHasher {
public:
    explicit TEvpHasher(const EVP_MD* digest) : context_(::EVP_MD_CTX_new()) {
        if (!context_ || ::EVP_DigestInit_ex(context_, digest, nullptr) != 1)
            throw EHashError("cannot start the Authenticode digest");
    }
    ~TEvpHasher() override { ::EVP_MD_CTX_free(context_); }
    TEvpHasher(const TEvpHasher&) = delete;
    TEvpHasher& operator=(const TEvpHasher&) = delete;

    void Update(std::span<const std::byte> bytes) override {
        if (!bytes.empty() && ::EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1)
            throw EHashError("cannot compute the Authenticode digest");
    }
    std::vector<std::byte> Finish() override {
        std::vector<std::byte> digest(EVP_MAX_MD_SIZE);
        unsigned int length = 0;
        if (::EVP_DigestFinal_ex(context_, reinterpret_cast<unsigned char*>(digest.data()),
                                 &length) != 1)
            throw EHashError("cannot compute the Authenticode digest");
        digest.resize(length);
        return digest;
    }

private:
    EVP_MD_CTX* context_;
};

}  // namespace

namespace {

TAuthenticodeRead ReadSigned(std::span<const std::byte> pkcs7, int depth);

// The nested signatures the signers' unauthenticated attributes hold, each read in turn.
void ReadNested(PKCS7* p7, int depth, TAuthenticode& signature) {
    if (depth >= MaxSignatureNesting) return;
    ASN1_OBJECT* nestedOid = ::OBJ_txt2obj(std::string(NestedSignatureOid).c_str(), 1);
    if (nestedOid == nullptr) return;
    STACK_OF(PKCS7_SIGNER_INFO)* infos = ::PKCS7_get_signer_info(p7);
    for (int i = 0; infos != nullptr && i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
        const PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(infos, i);
        const STACK_OF(X509_ATTRIBUTE)* attributes = info->unauth_attr;
        for (int a = 0; attributes != nullptr && a < sk_X509_ATTRIBUTE_num(attributes); ++a) {
            X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, a);
            if (::OBJ_cmp(::X509_ATTRIBUTE_get0_object(attribute), nestedOid) != 0) continue;
            for (int v = 0; v < ::X509_ATTRIBUTE_count(attribute); ++v) {
                if (signature.FurtherSigners.size() >= MaxFurtherSigners) break;
                const ASN1_TYPE* value = ::X509_ATTRIBUTE_get0_type(attribute, v);
                if (value == nullptr || value->type != V_ASN1_SEQUENCE ||
                    value->value.sequence == nullptr)
                    continue;
                const ASN1_STRING* der = value->value.sequence;
                const TAuthenticodeRead nested = ReadSigned(
                    std::as_bytes(std::span(::ASN1_STRING_get0_data(der),
                                            static_cast<std::size_t>(::ASN1_STRING_length(der)))),
                    depth + 1);
                if (nested.Signature) AddFurtherSigners(signature, *nested.Signature);
            }
        }
    }
    ::ASN1_OBJECT_free(nestedOid);
}

TAuthenticodeRead ReadSigned(std::span<const std::byte> pkcs7, int depth) {
    TAuthenticodeRead read;
    ::ERR_clear_error();
    if (pkcs7.size() > static_cast<std::size_t>(LONG_MAX)) {
        read.Problem = "too large";
        return read;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(pkcs7.data());
    const std::unique_ptr<PKCS7, TPkcs7Free> p7(
        ::d2i_PKCS7(nullptr, &in, static_cast<long>(pkcs7.size())));
    ::ERR_clear_error();
    if (!p7) {
        read.Problem = "not a PKCS#7 structure";
        return read;
    }
    if (!PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr ||
        p7->d.sign->contents == nullptr) {
        read.Problem = "not PKCS#7 signed data";
        return read;
    }
    // The content is SpcIndirectDataContent, which OpenSSL keeps as an opaque value.
    const PKCS7* content = p7->d.sign->contents;
    const ASN1_TYPE* other =
        PKCS7_type_is_other(const_cast<PKCS7*>(content)) ? content->d.other : nullptr;
    if (other == nullptr || other->type != V_ASN1_SEQUENCE || other->value.sequence == nullptr) {
        read.Problem = "no Authenticode content";
        return read;
    }
    const ASN1_STRING* sequence = other->value.sequence;
    std::optional<TIndirectDigest> digest = ReadIndirectDigest(
        std::as_bytes(std::span(::ASN1_STRING_get0_data(sequence),
                                static_cast<std::size_t>(::ASN1_STRING_length(sequence)))));
    if (!digest) {
        read.Problem = "the Authenticode content is malformed";
        return read;
    }
    TAuthenticode signature;
    signature.DigestAlgorithmOid = std::move(digest->AlgorithmOid);
    signature.Digest = std::move(digest->Digest);
    // The signer's certificate among those the blob carries; no other store is searched.
    STACK_OF(X509)* signers = ::PKCS7_get0_signers(p7.get(), nullptr, 0);
    ::ERR_clear_error();
    if (signers != nullptr && sk_X509_num(signers) > 0) {
        const X509* signer = sk_X509_value(signers, 0);
        signature.Signer = NameText(::X509_get_subject_name(signer));
        signature.Issuer = NameText(::X509_get_issuer_name(signer));
    }
    sk_X509_free(signers);
    ReadNested(p7.get(), depth, signature);
    ::ERR_clear_error();
    read.Signature = std::move(signature);
    return read;
}

}  // namespace

TAuthenticodeRead ReadAuthenticode(std::span<const std::byte> pkcs7) {
    return ReadSigned(pkcs7, 0);
}

std::unique_ptr<TAuthenticodeHasher> TAuthenticodeHasher::Create(std::string_view algorithm) {
    const EVP_MD* digest = algorithm == "MD5"       ? ::EVP_md5()
                           : algorithm == "SHA-1"   ? ::EVP_sha1()
                           : algorithm == "SHA-256" ? ::EVP_sha256()
                           : algorithm == "SHA-384" ? ::EVP_sha384()
                           : algorithm == "SHA-512" ? ::EVP_sha512()
                                                    : nullptr;
    if (digest == nullptr) return nullptr;
    return std::make_unique<TEvpHasher>(digest);
}

}  // namespace tarsik::platform
