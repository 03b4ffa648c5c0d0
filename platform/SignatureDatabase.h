#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "inspection/FileSource.h"
#include "inspection/InOutError.h"
#include "inspection/Signatures.h"

namespace tarsik::platform {

// The running executable's directory; empty when the system cannot tell.
std::filesystem::path ExecutableDirectory();

// "Signs.txt" beside the running executable: the database's one place. Empty when the
// executable's directory is unknown, which reads as no database.
std::filesystem::path DefaultDatabasePath();

// Opens a database for reading (others may only read it meanwhile). nullptr when no file of that
// name exists or it is a directory; raises EInOutError when it exists but cannot be opened. The
// stream raises EInOutError when a read fails.
std::unique_ptr<TByteStream> OpenDatabase(const std::filesystem::path& path);

// The input/output error for a failure the system reported with this code (errno on POSIX,
// GetLastError on Windows). On POSIX the errors with a counterpart take its code (no such file 2,
// bad name 3, too many open files 4, permission denied 5); any other keeps its own number and
// reads "I/O error <number>". Windows codes are used as they are.
EInOutError InOutErrorFromSystem(int systemCode);

// One identification: opens the database afresh, scans it, closes it. "Unknown!" when there is no
// database; nullopt when the scan was stopped through control.
std::optional<std::string> SignInfo(const TFileSource& file, std::uint32_t offset,
                                    const std::filesystem::path& database,
                                    const TScanControl& control = {});

}  // namespace tarsik::platform
