#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/io/FileSource.h"
#include "inspection/io/InOutError.h"
#include "inspection/signatures/Signatures.h"
#include "platform/FileStamp.h"

namespace tarsik::platform {

// The running executable's directory; empty when the system cannot tell.
std::filesystem::path ExecutableDirectory();

// "Signs.txt" beside the running executable: the shipped database. Empty when the executable's
// directory is unknown, which reads as no database.
std::filesystem::path DefaultDatabasePath();

// The user's own database, kept where an upgrade leaves it alone: "tarsik/Signs.txt" in the
// user's data folder ($XDG_DATA_HOME when it is an absolute path, else ~/.local/share, as the XDG
// base directory rules have it); on Windows "Tarsik\Signs.txt" in the local application data
// folder (%LOCALAPPDATA%). Empty when the system cannot tell, which reads as no database.
std::filesystem::path UserDatabasePath();

// The databases an identification reads, as one sequence: the user's own first, so that its lines
// override or extend the shipped ones, then the shipped one. An entry may be empty (no database).
std::vector<std::filesystem::path> DatabaseSequence();

// Why OpenDatabase found no database.
enum class TNoDatabase {
    Missing,        // no file of that name
    Directory,      // a directory of that name
    NotRegularFile,  // a FIFO, a device, a socket: it could stall the scan or never end
    LinkLoop         // symbolic links that lead back to themselves: nothing is there to read
};
// "No such file", "Is a directory", "Not a regular file", "Too many levels of symbolic links".
std::string_view NoDatabaseText(TNoDatabase reason);

// Who else may use a database while it is open. An identification opens it so that nobody may
// change it meanwhile; a database held open for a whole batch must not keep an editor from
// saving it (the batch sees the change by the stamp).
enum class TDatabaseSharing {
    ReadersOnly,
    Anyone  // readers, writers and deleters; the same as ReadersOnly on POSIX, which has no locks
};

// Opens a database for reading (others may only read it meanwhile, unless sharing says otherwise),
// without ever waiting: only a regular file is a database. nullptr, with the reason in `why` when
// given, when there is none; raises EInOutError when it exists but cannot be opened. The stream
// raises EInOutError when a read fails; it can also be read at any offset. With stamp given, it is
// set to the opened file's stamp.
std::unique_ptr<TDatabaseFile> OpenDatabase(
    const std::filesystem::path& path, TNoDatabase* why = nullptr, TFileStamp* stamp = nullptr,
    TDatabaseSharing sharing = TDatabaseSharing::ReadersOnly);

// The input/output error for a failure the system reported with this code (errno on POSIX,
// GetLastError on Windows). On POSIX the errors with a counterpart take its code (no such file 2,
// bad name 3, too many open files 4, permission denied 5); any other keeps its own number and
// reads "I/O error <number>". Windows codes are used as they are.
EInOutError InOutErrorFromSystem(int systemCode);

// One identification: opens the databases afresh, in order (all of them before the scan, so that
// an error on any is raised whichever line matches), scans them as one sequence, closes them.
// "Unknown!" when there is no database; nullopt when the scan was stopped through control.
std::optional<std::string> SignInfo(const TFileSource& file, std::uint32_t offset,
                                    std::span<const std::filesystem::path> databases,
                                    const TScanControl& control = {});
inline std::optional<std::string> SignInfo(const TFileSource& file, std::uint32_t offset,
                                           const std::filesystem::path& database,
                                           const TScanControl& control = {}) {
    return SignInfo(file, offset, std::span(&database, 1), control);
}

// Every line of the databases that matches, with its line number and its database's place in the
// sequence: opens them afresh, scans each to its end, closes them. None when there is no database.
std::optional<std::vector<TSignatureMatch>> SignMatches(
    const TFileSource& file, std::uint32_t offset,
    std::span<const std::filesystem::path> databases);

}  // namespace tarsik::platform
