#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarsik::platform {

// What an Authenticode signature (a PKCS#7 SignedData blob of the certificate table) says, as far
// as it can be read without judging the certificates' trust.
struct TAuthenticode {
    std::string Signer;  // the signing certificate's subject, as DistinguishedNameText writes it
    std::string Issuer;  // and its issuer
    // The digest the signature carries for the file (SpcIndirectDataContent's messageDigest).
    std::string DigestAlgorithmOid;
    std::vector<std::byte> Digest;
};

struct TAuthenticodeRead {
    std::optional<TAuthenticode> Signature;
    std::string Problem;  // why there is none: the blob is malformed or not Authenticode
};

// Parses a PKCS#7 blob with the system's cryptographic library; never throws for bad input.
TAuthenticodeRead ReadAuthenticode(std::span<const std::byte> pkcs7);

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
