#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "facts/Content.h"
#include "inspection/directories/Certificates.h"
#include "inspection/directories/Imports.h"
#include "inspection/image/ImageContext.h"
#include "platform/Authenticode.h"

// What the gathering makes of the core's directory readers with the system's digests: the import
// hash and the signature's answer.
namespace tarsik::facts {

// The import hash: the MD5 of the import directory's functions as the field writes them, in
// lower-case hexadecimal; none without imports.
std::optional<std::string> ImportHashOf(const TImports& imports);

// The certificate table, and what its first Authenticode entry says.
struct TSignatureFacts {
    TCertificateTable Table;
    TParseNotes Notes;                   // the table's, as its reader noted them
    std::optional<std::size_t> Checked;  // the entry read as Authenticode
    std::optional<platform::TAuthenticodeRead> Authenticode;
    std::optional<TAuthenticodeSkips> Skips;
};

// None when the image has no certificate table.
std::optional<TSignatureFacts> ReadSignatureFacts(const TImageContext& image);

// The Authenticode signature that was read; null when there is none.
const platform::TAuthenticode* AuthenticodeOf(const std::optional<TSignatureFacts>& signature);

// The Authenticode digest the content pass should make: for a signature whose digest algorithm
// is known and whose file has the runs to leave out.
std::optional<TAuthenticodeRequest> AuthenticodeRequestOf(
    const std::optional<TSignatureFacts>& signature);

// Whether the file's Authenticode digest, made in the content pass, is the one the signature
// carries; none when it could not be made (no runs to leave out, an unknown algorithm).
std::optional<bool> DigestMatches(const std::optional<TSignatureFacts>& signature,
                                  const TContentFacts& content);

}  // namespace tarsik::facts
