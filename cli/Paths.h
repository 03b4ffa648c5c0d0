#pragma once

#include <filesystem>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace tarsik::cli {

struct TPathVisitor {
    // A regular file to inspect.
    std::function<void(const std::filesystem::path&)> File;
    // A path that cannot be inspected, with the reason.
    std::function<void(const std::filesystem::path&, std::string_view reason)> Error;
};

// Turns the command line's paths into files, in order. "-" reads further paths from `input`, one
// a line (a CR before the line feed dropped), or, with `nulSeparated`, each ended by a zero byte
// and taken as it stands, so that any name can be given. A line longer than the system's longest
// path is an error for that line; a zero byte in a line-separated list, or a failed read (reported
// as "-", "cannot read standard input: ..."), ends the reading of `input` with an error. A
// directory is walked when `recursive` is set, its entries in byte order of their names at every
// level, subdirectories where they sort; without it, a directory is an error. A walk follows no
// symbolic link to a directory (no loops) and skips what is neither a file nor a directory
// (pipes, sockets, devices), which opening could block on.
void VisitPaths(const std::vector<std::string>& paths, bool recursive, std::istream& input,
                const TPathVisitor& visitor, bool nulSeparated = false);

}  // namespace tarsik::cli
