#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <string>

namespace tarsik {

// How an import ended.
enum class TIniImport {
    Done,       // every entry was written or handed to skipped
    Utf16Text,  // the file starts with a UTF-16 byte-order mark: nothing was read or written
};

// Converts a signature database kept as sections into the one-line database format. The layout
// read: a section header "[Name]" opens an entry; in it, "signature = 55 8B EC ?? ..." gives the
// bytes (each token two hexadecimal digits or "?", any case) and "ep_only = true" marks an
// entry-point signature. Key names and values are read in any case; blank lines and lines starting
// with ";" may stand anywhere. A line ends at LF, CR LF or a lone CR; a UTF-8 byte-order mark is
// passed over. Each usable entry becomes "[NAME=PATTERN]" and a line feed, in file order; every
// entry left out is handed to skipped with the line of its section header and why. Two sections
// never merge: a line that is neither a key, a header nor a comment spoils the entry it stands in,
// and one that holds a "[" before any "=" opens an entry of its own, which is left out.
// The input is read in bounded pieces: memory stays within a few times the longest line that
// could be written, however long the input's lines are.
TIniImport ImportIni(
    std::istream& in, std::ostream& out,
    const std::function<void(std::size_t line, const std::string& reason)>& skipped);

}  // namespace tarsik
