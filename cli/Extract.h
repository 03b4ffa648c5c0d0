#pragma once

#include <filesystem>
#include <ostream>

namespace tarsik::cli {

// Writes every piece of file into folder (made when missing), one file each, and lists them on
// out; a piece whose name is taken is refused, and nothing written, unless overwrite. Errors go
// to err. Returns the exit status.
int ExtractPieces(const std::filesystem::path& folder, const std::filesystem::path& file,
                  bool overwrite, std::ostream& out, std::ostream& err);

}  // namespace tarsik::cli
