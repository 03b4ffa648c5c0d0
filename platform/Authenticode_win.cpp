#include "Authenticode.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "inspection/directories/Certificates.h"
#include "platform/FileHashes.h"

namespace tarsik::platform {

namespace {

constexpr DWORD Encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr char IndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";

// A message parameter's bytes; empty when the message has none.
std::vector<BYTE> Param(HCRYPTMSG message, DWORD type, DWORD index = 0) {
    DWORD size = 0;
    if (!::CryptMsgGetParam(message, type, index, nullptr, &size) || size == 0) return {};
    std::vector<BYTE> bytes(size);
    if (!::CryptMsgGetParam(message, type, index, bytes.data(), &size)) return {};
    bytes.resize(size);
    return bytes;
}

std::string NameText(const CERT_NAME_BLOB& name) {
    return DistinguishedNameText(
        std::as_bytes(std::span(name.pbData, static_cast<std::size_t>(name.cbData))));
}

class TMessage {
public:
    TMessage() : handle_(::CryptMsgOpenToDecode(Encoding, 0, 0, 0, nullptr, nullptr)) {}
    ~TMessage() {
        if (handle_ != nullptr) ::CryptMsgClose(handle_);
    }
    TMessage(const TMessage&) = delete;
    TMessage& operator=(const TMessage&) = delete;
    HCRYPTMSG Get() const { return handle_; }

private:
    HCRYPTMSG handle_;
};

class TBcryptHasher final : public TAuthenticodeHasher {
public:
    explicit TBcryptHasher(LPCWSTR algorithm) {
        if (::BCryptOpenAlgorithmProvider(&algorithm_, algorithm, nullptr, 0) < 0)
            throw EHashError("cannot start the Authenticode digest");
        if (::BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) < 0) {
            ::BCryptCloseAlgorithmProvider(algorithm_, 0);
            throw EHashError("cannot start the Authenticode digest");
        }
        DWORD length = 0;
        ULONG written = 0;
        if (::BCryptGetProperty(algorithm_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                sizeof length, &written, 0) < 0)
            length = 0;
        length_ = length;
    }
    ~TBcryptHasher() override {
        ::BCryptDestroyHash(hash_);
        ::BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
    TBcryptHasher(const TBcryptHasher&) = delete;
    TBcryptHasher& operator=(const TBcryptHasher&) = delete;

    void Update(std::span<const std::byte> bytes) override {
        while (!bytes.empty()) {
            const auto part = static_cast<ULONG>(
                std::min<std::size_t>(bytes.size(), std::numeric_limits<ULONG>::max()));
            // The input is not written to; the parameter is merely not declared const.
            auto* input = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
            if (::BCryptHashData(hash_, input, part, 0) < 0)
                throw EHashError("cannot compute the Authenticode digest");
            bytes = bytes.subspan(part);
        }
    }
    std::vector<std::byte> Finish() override {
        std::vector<std::byte> digest(length_);
        if (length_ == 0 ||
            ::BCryptFinishHash(hash_, reinterpret_cast<PUCHAR>(digest.data()), length_, 0) < 0)
            throw EHashError("cannot compute the Authenticode digest");
        return digest;
    }

private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    ULONG length_ = 0;
};

}  // namespace

namespace {

TAuthenticodeRead ReadSigned(std::span<const std::byte> pkcs7, int depth);

// The nested signatures the signers' unauthenticated attributes hold, each read in turn.
void ReadNested(HCRYPTMSG message, int depth, TAuthenticode& signature) {
    if (depth >= MaxSignatureNesting) return;
    const std::vector<BYTE> count = Param(message, CMSG_SIGNER_COUNT_PARAM);
    DWORD signers = 0;
    if (count.size() == sizeof signers) std::memcpy(&signers, count.data(), sizeof signers);
    for (DWORD i = 0; i < signers; ++i) {
        const std::vector<BYTE> buffer = Param(message, CMSG_SIGNER_UNAUTH_ATTR_PARAM, i);
        if (buffer.size() < sizeof(CRYPT_ATTRIBUTES)) continue;
        CRYPT_ATTRIBUTES attributes;
        std::memcpy(&attributes, buffer.data(), sizeof attributes);
        for (DWORD a = 0; a < attributes.cAttr; ++a) {
            const CRYPT_ATTRIBUTE& attribute = attributes.rgAttr[a];
            if (attribute.pszObjId == nullptr ||
                std::string_view(attribute.pszObjId) != NestedSignatureOid)
                continue;
            for (DWORD v = 0; v < attribute.cValue; ++v) {
                if (signature.FurtherSigners.size() >= MaxFurtherSigners) return;
                const CRYPT_ATTR_BLOB& value = attribute.rgValue[v];
                const TAuthenticodeRead nested = ReadSigned(
                    std::as_bytes(std::span(value.pbData, static_cast<std::size_t>(value.cbData))),
                    depth + 1);
                if (nested.Signature) AddFurtherSigners(signature, *nested.Signature);
            }
        }
    }
}

TAuthenticodeRead ReadSigned(std::span<const std::byte> pkcs7, int depth) {
    TAuthenticodeRead read;
    const TMessage message;
    if (message.Get() == nullptr) {
        read.Problem = "the system cannot decode PKCS#7";
        return read;
    }
    if (pkcs7.size() > std::numeric_limits<DWORD>::max() ||
        !::CryptMsgUpdate(message.Get(), reinterpret_cast<const BYTE*>(pkcs7.data()),
                          static_cast<DWORD>(pkcs7.size()), TRUE)) {
        read.Problem = "not a PKCS#7 structure";
        return read;
    }
    const std::vector<BYTE> type = Param(message.Get(), CMSG_TYPE_PARAM);
    DWORD messageType = 0;
    if (type.size() == sizeof messageType)
        std::memcpy(&messageType, type.data(), sizeof messageType);
    if (messageType != CMSG_SIGNED) {
        read.Problem = "not PKCS#7 signed data";
        return read;
    }
    const std::vector<BYTE> inner = Param(message.Get(), CMSG_INNER_CONTENT_TYPE_PARAM);
    if (inner.empty() || std::strncmp(reinterpret_cast<const char*>(inner.data()), IndirectDataOid,
                                      inner.size()) != 0) {
        read.Problem = "no Authenticode content";
        return read;
    }
    const std::vector<BYTE> content = Param(message.Get(), CMSG_CONTENT_PARAM);
    std::optional<TIndirectDigest> digest = ReadIndirectDigest(std::as_bytes(std::span(content)));
    if (!digest) {
        read.Problem = "the Authenticode content is malformed";
        return read;
    }
    TAuthenticode signature;
    signature.DigestAlgorithmOid = std::move(digest->AlgorithmOid);
    signature.Digest = std::move(digest->Digest);
    // The signer's certificate among those the message carries; no other store is searched.
    std::vector<BYTE> signerInfo = Param(message.Get(), CMSG_SIGNER_CERT_INFO_PARAM);
    if (!signerInfo.empty()) {
        const HCERTSTORE store =
            ::CertOpenStore(CERT_STORE_PROV_MSG, Encoding, 0, 0, message.Get());
        if (store != nullptr) {
            const PCCERT_CONTEXT certificate = ::CertFindCertificateInStore(
                store, Encoding, 0, CERT_FIND_SUBJECT_CERT,
                reinterpret_cast<PCERT_INFO>(signerInfo.data()), nullptr);
            if (certificate != nullptr) {
                signature.Signer = NameText(certificate->pCertInfo->Subject);
                signature.Issuer = NameText(certificate->pCertInfo->Issuer);
                ::CertFreeCertificateContext(certificate);
            }
            ::CertCloseStore(store, 0);
        }
    }
    ReadNested(message.Get(), depth, signature);
    read.Signature = std::move(signature);
    return read;
}

}  // namespace

TAuthenticodeRead ReadAuthenticode(std::span<const std::byte> pkcs7) {
    return ReadSigned(pkcs7, 0);
}

std::unique_ptr<TAuthenticodeHasher> TAuthenticodeHasher::Create(std::string_view algorithm) {
    const LPCWSTR id = algorithm == "MD5"       ? BCRYPT_MD5_ALGORITHM
                       : algorithm == "SHA-1"   ? BCRYPT_SHA1_ALGORITHM
                       : algorithm == "SHA-256" ? BCRYPT_SHA256_ALGORITHM
                       : algorithm == "SHA-384" ? BCRYPT_SHA384_ALGORITHM
                       : algorithm == "SHA-512" ? BCRYPT_SHA512_ALGORITHM
                                                : nullptr;
    if (id == nullptr) return nullptr;
    return std::make_unique<TBcryptHasher>(id);
}

}  // namespace tarsik::platform
