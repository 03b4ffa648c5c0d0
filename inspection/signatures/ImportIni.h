#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <string>

namespace tarsik {

// Converts a signature database kept as sections into the one-line database format. The layout
// read: a section header "[Name]" opens an entry; in it, "signature = 55 8B EC ?? ..." gives the
// bytes (each token two hexadecimal digits or "?", any case) and "ep_only = true" marks an
// entry-point signature. Key names and values are read in any case; blank lines and lines starting
// with ";" may stand anywhere. Each usable entry becomes "[NAME=PATTERN]" and a line feed, in file
// order; every entry left out is handed to skipped with the line of its section header and why.
void ImportIni(std::istream& in, std::ostream& out,
               const std::function<void(std::size_t line, const std::string& reason)>& skipped);

}  // namespace tarsik
