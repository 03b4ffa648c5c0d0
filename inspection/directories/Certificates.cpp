#include "inspection/directories/Certificates.h"

#include <algorithm>
#include <utility>

#include "inspection/image/HeaderFields.h"
#include "inspection/image/ImageContext.h"
#include "inspection/text/DisplayForms.h"
#include "inspection/text/TerminalText.h"

namespace tarsik {

namespace {

constexpr std::uint64_t CertificateHeaderSize = 8;
constexpr std::uint64_t CertificateAlignment = 8;
constexpr std::size_t MaxDigestSize = 64;
constexpr std::size_t MaxNameParts = 64;

std::uint64_t End(const TByteRange& range) { return range.Offset + range.Size; }

// One DER element: its tag, its content, and what follows it. Only what Authenticode uses:
// low tag numbers, definite lengths of up to four bytes.
struct TDer {
    std::uint8_t Tag = 0;
    std::span<const std::byte> Content;
    std::span<const std::byte> Rest;
};

std::optional<TDer> NextDer(std::span<const std::byte> in) {
    if (in.size() < 2) return std::nullopt;
    TDer element;
    element.Tag = std::to_integer<std::uint8_t>(in[0]);
    if ((element.Tag & 0x1F) == 0x1F) return std::nullopt;
    std::size_t length = std::to_integer<std::uint8_t>(in[1]);
    std::size_t at = 2;
    if (length & 0x80) {
        const std::size_t width = length & 0x7F;
        if (width == 0 || width > 4 || in.size() < at + width) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < width; ++i)
            length = (length << 8) | std::to_integer<std::uint8_t>(in[at + i]);
        at += width;
    }
    if (length > in.size() - at) return std::nullopt;
    element.Content = in.subspan(at, length);
    element.Rest = in.subspan(at + length);
    return element;
}

std::optional<TDer> Expect(std::span<const std::byte> in, std::uint8_t tag) {
    std::optional<TDer> element = NextDer(in);
    if (!element || element->Tag != tag) return std::nullopt;
    return element;
}

constexpr std::uint8_t DerSequence = 0x30;
constexpr std::uint8_t DerSet = 0x31;
constexpr std::uint8_t DerOid = 0x06;
constexpr std::uint8_t DerOctetString = 0x04;
constexpr std::uint8_t DerContext0 = 0xA0;

// "1.2.840.113549": none for an encoding with a sub-identifier past 64 bits or cut off.
std::optional<std::string> OidText(std::span<const std::byte> content) {
    if (content.empty()) return std::nullopt;
    std::string text;
    std::uint64_t value = 0;
    bool first = true;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const auto byte = std::to_integer<std::uint8_t>(content[i]);
        if (value > (UINT64_MAX >> 7)) return std::nullopt;
        value = (value << 7) | (byte & 0x7F);
        if (byte & 0x80) {
            if (i + 1 == content.size()) return std::nullopt;
            continue;
        }
        if (first) {
            const std::uint64_t top = value < 80 ? value / 40 : 2;
            text = std::to_string(top) + "." + std::to_string(value - 40 * top);
            first = false;
        } else {
            text += "." + std::to_string(value);
        }
        value = 0;
    }
    return text;
}

std::string_view AttributeName(std::string_view oid) {
    static constexpr std::pair<std::string_view, std::string_view> Names[] = {
        {"2.5.4.3", "CN"},
        {"2.5.4.6", "C"},
        {"2.5.4.7", "L"},
        {"2.5.4.8", "ST"},
        {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},
        {"2.5.4.5", "SERIALNUMBER"},
        {"1.2.840.113549.1.9.1", "emailAddress"},
        {"0.9.2342.19200300.100.1.25", "DC"},
        {"2.5.4.9", "STREET"},
    };
    for (const auto& [id, name] : Names)
        if (id == oid) return name;
    return {};
}

// A directory string's value as UTF-8 where its type says how; other types in hexadecimal.
std::string ValueText(const TDer& value) {
    std::string bytes;
    for (const std::byte b : value.Content) bytes += std::to_integer<char>(b);
    switch (value.Tag) {
        case 0x0C:  // UTF8String
        case 0x13:  // PrintableString
        case 0x16:  // IA5String
            return bytes;
        case 0x14:  // TeletexString, taken as Latin-1 as everyone does
            return Latin1ToUtf8(bytes);
        case 0x1E: {  // BMPString: UTF-16 big-endian, without surrogate pairs
            std::string text;
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                const unsigned c = (unsigned{static_cast<unsigned char>(bytes[i])} << 8) |
                                   unsigned{static_cast<unsigned char>(bytes[i + 1])};
                if (c < 0x80) {
                    text += static_cast<char>(c);
                } else if (c < 0x800) {
                    text += static_cast<char>(0xC0 | (c >> 6));
                    text += static_cast<char>(0x80 | (c & 0x3F));
                } else {
                    text += static_cast<char>(0xE0 | (c >> 12));
                    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    text += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            return text;
        }
        default:
            return "#" + StrToHex(value.Content);
    }
}

}  // namespace

TRead<TCertificateTable> ReadCertificateTable(const TImageContext& image) {
    const std::optional<TDirectoryEntry> entry = image.Directory(TDirectory::Certificate);
    if (!entry || entry->Size == 0) return std::nullopt;
    TRead<TCertificateTable> read{TCertificateTable{}};
    TCertificateTable& table = *read;
    TParseNotes& notes = read.Notes;
    table.Offset = entry->VirtualAddress;
    table.Size = entry->Size;
    const TCheckedReader& reader = image.Reader();
    if (!reader.Holds(table.Offset, table.Size)) notes.NoteCutShort();
    const std::uint64_t end = std::uint64_t{table.Offset} + table.Size;
    std::uint64_t at = table.Offset;
    while (end - at >= CertificateHeaderSize) {
        if (table.Entries.size() == MaxCertificates) {
            notes.NoteMalformed("more than " + std::to_string(MaxCertificates) +
                                " certificate entries: the rest are left out");
            break;
        }
        const std::optional<std::uint32_t> length = reader.U32(at);
        const std::optional<std::uint16_t> revision = reader.U16(at + 4);
        const std::optional<std::uint16_t> type = reader.U16(at + 6);
        if (!length || !revision || !type) break;  // cut short, noted above
        if (*length < CertificateHeaderSize) {
            notes.NoteMalformed("a certificate entry shorter than its own header");
            break;
        }
        TCertificateEntry certificate{at, *length, *revision, *type, {}};
        const std::uint64_t dataEnd = std::min(at + *length, end);
        if (at + *length > end) notes.NoteMalformed("a certificate entry runs past the table");
        certificate.Data = {at + CertificateHeaderSize, dataEnd - at - CertificateHeaderSize};
        table.Entries.push_back(certificate);
        // Entries start on eight-byte boundaries.
        at += (std::uint64_t{*length} + CertificateAlignment - 1) / CertificateAlignment *
              CertificateAlignment;
        if (at >= end) break;
    }
    if (table.Entries.empty() && notes.Clean())
        notes.NoteMalformed("the certificate table holds no entry");
    return read;
}

std::string_view CertificateTypeName(std::uint16_t type) {
    switch (type) {
        case CertificateX509:
            return "X509";
        case CertificatePkcsSignedData:
            return "PKCS_SIGNED_DATA";
        case 3:
            return "RESERVED_1";
        case 4:
            return "TS_STACK_SIGNED";
        default:
            return {};
    }
}

std::optional<TAuthenticodeSkips> AuthenticodeSkips(const TImageContext& image) {
    const std::optional<std::uint64_t> ntOffset = image.NtOffset();
    if (!ntOffset) return std::nullopt;
    const std::uint64_t nt = *ntOffset;
    const std::uint64_t size = image.Reader().Size();
    TAuthenticodeSkips skips{};
    skips[0] = {nt + CheckSumOffset, 4};
    skips[1] = {nt + DataDirectoryOffset(image.Headers().Layout()) +
                    DirectoryEntrySize * static_cast<std::uint64_t>(TDirectory::Certificate),
                DirectoryEntrySize};
    skips[2] = {size, 0};
    if (const std::optional<TDirectoryEntry> table = image.Directory(TDirectory::Certificate);
        table && table->Size != 0 && table->VirtualAddress < size)
        skips[2] = {table->VirtualAddress,
                    std::min<std::uint64_t>(table->Size, size - table->VirtualAddress)};
    // A table laid over the headers' own skipped fields has no digest that means anything.
    if (End(skips[1]) > size || End(skips[1]) > skips[2].Offset) return std::nullopt;
    return skips;
}

void TSkippingFeed::Add(std::span<const std::byte> block) {
    const std::uint64_t start = position_;
    const std::uint64_t end = start + block.size();
    std::uint64_t cursor = start;
    for (const TByteRange& skip : skips_) {
        if (End(skip) <= cursor || skip.Size == 0) continue;
        if (skip.Offset >= end) break;
        if (skip.Offset > cursor)
            consume_(block.subspan(static_cast<std::size_t>(cursor - start),
                                   static_cast<std::size_t>(skip.Offset - cursor)));
        cursor = std::min(End(skip), end);
    }
    if (cursor < end) consume_(block.subspan(static_cast<std::size_t>(cursor - start)));
    position_ = end;
}

std::optional<TIndirectDigest> ReadIndirectDigest(std::span<const std::byte> der) {
    std::optional<TDer> outer = NextDer(der);
    // Some producers hand over the content still wrapped, in [0] or an OCTET STRING.
    for (int unwrap = 0;
         outer && unwrap < 2 && (outer->Tag == DerContext0 || outer->Tag == DerOctetString);
         ++unwrap)
        outer = NextDer(outer->Content);
    if (!outer || outer->Tag != DerSequence) return std::nullopt;
    const std::optional<TDer> data = Expect(outer->Content, DerSequence);
    if (!data) return std::nullopt;
    const std::optional<TDer> digestInfo = Expect(data->Rest, DerSequence);
    if (!digestInfo) return std::nullopt;
    const std::optional<TDer> algorithm = Expect(digestInfo->Content, DerSequence);
    if (!algorithm) return std::nullopt;
    const std::optional<TDer> oid = Expect(algorithm->Content, DerOid);
    const std::optional<TDer> digest = Expect(algorithm->Rest, DerOctetString);
    if (!oid || !digest || digest->Content.empty() || digest->Content.size() > MaxDigestSize)
        return std::nullopt;
    std::optional<std::string> oidText = OidText(oid->Content);
    if (!oidText) return std::nullopt;
    return TIndirectDigest{std::move(*oidText),
                           std::vector<std::byte>(digest->Content.begin(), digest->Content.end())};
}

std::string_view DigestAlgorithmName(std::string_view oid) {
    static constexpr std::pair<std::string_view, std::string_view> Names[] = {
        {"1.2.840.113549.2.5", "MD5"},         {"1.3.14.3.2.26", "SHA-1"},
        {"2.16.840.1.101.3.4.2.1", "SHA-256"}, {"2.16.840.1.101.3.4.2.2", "SHA-384"},
        {"2.16.840.1.101.3.4.2.3", "SHA-512"},
    };
    for (const auto& [id, name] : Names)
        if (id == oid) return name;
    return {};
}

std::string DistinguishedNameText(std::span<const std::byte> der) {
    const std::optional<TDer> name = Expect(der, DerSequence);
    if (!name) return {};
    std::string text;
    std::span<const std::byte> sets = name->Content;
    for (std::size_t parts = 0; !sets.empty();) {
        const std::optional<TDer> set = Expect(sets, DerSet);
        if (!set) return {};
        sets = set->Rest;
        for (std::span<const std::byte> pairs = set->Content; !pairs.empty(); ++parts) {
            if (parts == MaxNameParts) return text + ", ...";
            const std::optional<TDer> pair = Expect(pairs, DerSequence);
            if (!pair) return {};
            pairs = pair->Rest;
            const std::optional<TDer> type = Expect(pair->Content, DerOid);
            const std::optional<TDer> value = type ? NextDer(type->Rest) : std::nullopt;
            if (!value) return {};
            const std::optional<std::string> oid = OidText(type->Content);
            if (!oid) return {};
            const std::string_view known = AttributeName(*oid);
            if (!text.empty()) text += ", ";
            text += (known.empty() ? *oid : std::string(known)) + "=" + ValueText(*value);
        }
    }
    return text;
}

}  // namespace tarsik
