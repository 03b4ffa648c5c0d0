#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/image/ImageContext.h"
#include "inspection/image/RawData.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/io/ReadResult.h"

namespace tarsik {

// WIN_CERTIFICATE's wCertificateType.
inline constexpr std::uint16_t CertificateX509 = 1;
inline constexpr std::uint16_t CertificatePkcsSignedData = 2;

// One WIN_CERTIFICATE of the certificate table.
struct TCertificateEntry {
    std::uint64_t Offset = 0;  // of the entry's header, in the file
    std::uint32_t Length = 0;  // dwLength: the header and the data
    std::uint16_t Revision = 0;
    std::uint16_t Type = 0;
    // The certificate data (bCertificate): what the entry claims, clipped to the table.
    TByteRange Data;

    bool operator==(const TCertificateEntry&) const = default;
};

// The certificate table (data directory 4), whose address is a file offset.
struct TCertificateTable {
    std::uint32_t Offset = 0;
    std::uint32_t Size = 0;
    std::vector<TCertificateEntry> Entries;  // at most MaxCertificates
};

inline constexpr std::size_t MaxCertificates = 16;

// None when the image has no certificate table.
TRead<TCertificateTable> ReadCertificateTable(const TImageContext& image);

// "X509", "PKCS_SIGNED_DATA", "RESERVED_1", "TS_STACK_SIGNED"; empty for another number.
std::string_view CertificateTypeName(std::uint16_t type);

// The three runs of the file its Authenticode digest leaves out, in file order: the checksum
// field, the certificate table's directory entry, and the table itself (clipped to the file).
using TAuthenticodeSkips = std::array<TByteRange, 3>;
// None when the file is no PE image or the table overlaps the headers' skipped fields.
std::optional<TAuthenticodeSkips> AuthenticodeSkips(const TImageContext& image);

// Hands on the parts of each block of a sequential pass that lie outside the skipped runs, so
// that the digest is made in the pass that reads the file anyway.
class TSkippingFeed {
public:
    TSkippingFeed(const TAuthenticodeSkips& skips,
                  std::function<void(std::span<const std::byte>)> consume)
        : skips_(skips), consume_(std::move(consume)) {}
    // The next block of the file, right after the previous one.
    void Add(std::span<const std::byte> block);

private:
    TAuthenticodeSkips skips_;
    std::function<void(std::span<const std::byte>)> consume_;
    std::uint64_t position_ = 0;
};

// What an Authenticode signature's content (SpcIndirectDataContent) says the file's digest is.
struct TIndirectDigest {
    std::string AlgorithmOid;  // dotted, "2.16.840.1.101.3.4.2.1"
    std::vector<std::byte> Digest;

    bool operator==(const TIndirectDigest&) const = default;
};

// Reads the DER of SpcIndirectDataContent (or of an OCTET STRING that wraps it); none when it is
// not one.
std::optional<TIndirectDigest> ReadIndirectDigest(std::span<const std::byte> der);

// "SHA-256" for its object identifier; empty for one without a name here.
std::string_view DigestAlgorithmName(std::string_view oid);

// An X.509 Name's DER as "C=DE, O=Example, CN=Example Signer", in the order the name holds its
// parts; unknown attribute types by their dotted identifier. Empty when it is not a Name.
std::string DistinguishedNameText(std::span<const std::byte> der);

}  // namespace tarsik
