#include "facts/DirectoryFacts.h"

#include <span>
#include <vector>

#include "inspection/io/CheckedReader.h"
#include "platform/FileHashes.h"

namespace tarsik::facts {

namespace {
// A signature blob is read whole to be parsed; real ones are a few kilobytes.
constexpr std::size_t MaxSignatureBlob = std::size_t{4} << 20;
}  // namespace

std::optional<std::string> ImportHashOf(const TImports& imports) {
    // Digested a piece at a time: a file may import tens of thousands of functions. The digest
    // is started only for a file that has a text to digest.
    std::optional<platform::TMd5> md5;
    if (!WriteImportHashText(imports, [&](std::string_view piece) {
            if (!md5) md5.emplace();
            md5->Update(std::as_bytes(std::span(piece)));
        }))
        return std::nullopt;
    return std::move(*md5).Finish();
}

std::optional<TSignatureFacts> ReadSignatureFacts(const TImageContext& image) {
    TRead<TCertificateTable> table = ReadCertificateTable(image);
    if (!table) return std::nullopt;
    TSignatureFacts signature{
        std::move(*table.Value), std::move(table.Notes), {}, {}, AuthenticodeSkips(image)};
    const auto& entries = signature.Table.Entries;
    const auto read = [&](const TByteRange& data) {
        std::optional<std::vector<std::byte>> blob;
        if (data.Size <= MaxSignatureBlob)
            blob = image.Reader().Bytes(data.Offset, static_cast<std::size_t>(data.Size));
        return blob ? platform::ReadAuthenticode(*blob)
                    : platform::TAuthenticodeRead{{},
                                                  data.Size > MaxSignatureBlob
                                                      ? "too large to read"
                                                      : "runs past the end of the file"};
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].Type != CertificatePkcsSignedData) continue;
        if (!signature.Checked) {
            signature.Checked = i;
            signature.Authenticode = read(entries[i].Data);
            continue;
        }
        // A further entry's signers join the first signature's; its digest is not the one
        // checked. Only a first signature that was read takes them.
        if (!signature.Authenticode->Signature ||
            signature.Authenticode->Signature->FurtherSigners.size() >= platform::MaxFurtherSigners)
            break;
        const platform::TAuthenticodeRead further = read(entries[i].Data);
        if (further.Signature)
            platform::AddFurtherSigners(*signature.Authenticode->Signature, *further.Signature);
    }
    return signature;
}

const platform::TAuthenticode* AuthenticodeOf(const std::optional<TSignatureFacts>& signature) {
    if (!signature || !signature->Authenticode) return nullptr;
    const auto& read = *signature->Authenticode;
    return read.Signature ? &*read.Signature : nullptr;
}

std::optional<TAuthenticodeRequest> AuthenticodeRequestOf(
    const std::optional<TSignatureFacts>& signature) {
    const platform::TAuthenticode* authenticode = AuthenticodeOf(signature);
    if (!authenticode || !signature->Skips) return std::nullopt;
    const std::string_view algorithm = DigestAlgorithmName(authenticode->DigestAlgorithmOid);
    if (algorithm.empty()) return std::nullopt;
    return TAuthenticodeRequest{std::string(algorithm), *signature->Skips};
}

std::optional<bool> DigestMatches(const std::optional<TSignatureFacts>& signature,
                                  const TContentFacts& content) {
    const platform::TAuthenticode* authenticode = AuthenticodeOf(signature);
    if (!authenticode || !content.AuthenticodeDigest) return std::nullopt;
    return *content.AuthenticodeDigest == authenticode->Digest;
}

}  // namespace tarsik::facts
