#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarsik::platform {

// Another signer of the same file: one a nested signature names (the signer's unauthenticated
// attribute 1.3.6.1.4.1.311.2.4.1 holds further SignedData), or a further certificate-table entry.
struct TFurtherSigner {
    std::string Signer;
    std::string Issuer;
    std::string DigestAlgorithmOid;
};

// The most further signers read from one file, and how deep nested signatures are followed: real
// files carry one or two; a hostile one costs no more than this.
constexpr std::size_t MaxFurtherSigners = 16;
constexpr int MaxSignatureNesting = 4;

// What an Authenticode signature (a PKCS#7 SignedData blob of the certificate table) says, as far
// as it can be read without judging the certificates' trust.
struct TAuthenticode {
    std::string Signer;  // the signing certificate's subject, as DistinguishedNameText writes it
    std::string Issuer;  // and its issuer
    // The digest the signature carries for the file (SpcIndirectDataContent's messageDigest).
    std::string DigestAlgorithmOid;
    std::vector<std::byte> Digest;
    // Every other signer, in the order the signatures nest; the digest above is the first one's.
    std::vector<TFurtherSigner> FurtherSigners;
};

struct TAuthenticodeRead {
    std::optional<TAuthenticode> Signature;
    std::string Problem;  // why there is none: the blob is malformed or not Authenticode
};

// Parses a PKCS#7 blob with the system's cryptographic library, nested signatures too; never
// throws for bad input.
TAuthenticodeRead ReadAuthenticode(std::span<const std::byte> pkcs7);

// The unauthenticated attribute that holds nested signatures.
constexpr std::string_view NestedSignatureOid = "1.3.6.1.4.1.311.2.4.1";

// Adds another signature's signer, then its own further signers, within the cap.
inline void AddFurtherSigners(TAuthenticode& to, const TAuthenticode& other) {
    if (to.FurtherSigners.size() >= MaxFurtherSigners) return;
    to.FurtherSigners.push_back({other.Signer, other.Issuer, other.DigestAlgorithmOid});
    for (const TFurtherSigner& further : other.FurtherSigners) {
        if (to.FurtherSigners.size() >= MaxFurtherSigners) return;
        to.FurtherSigners.push_back(further);
    }
}

// One digest by the name DigestAlgorithmName gives ("SHA-256", ...), fed a block at a time.
class TAuthenticodeHasher {
public:
    // None for an algorithm the system's library does not have.
    static std::unique_ptr<TAuthenticodeHasher> Create(std::string_view algorithm);
    virtual ~TAuthenticodeHasher() = default;
    virtual void Update(std::span<const std::byte> bytes) = 0;
    // Raises EHashError when the library fails.
    virtual std::vector<std::byte> Finish() = 0;
};

}  // namespace tarsik::platform
