#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "inspection/FileSource.h"
#include "inspection/Signatures.h"

namespace tarsik::platform {

// The running executable's directory.
std::filesystem::path ExecutableDirectory();

// "Signs.txt" beside the running executable: the database's one place.
std::filesystem::path DefaultDatabasePath();

// Opens a database for reading (others may only read it meanwhile). nullptr when no file of that
// name exists or it is a directory; raises EInOutError when it exists but cannot be opened. The
// stream raises EInOutError when a read fails.
std::unique_ptr<TByteStream> OpenDatabase(const std::filesystem::path& path);

// One identification: opens the database afresh, scans it, closes it. "Unknown!" when there is no
// database; nullopt when the scan was stopped through control.
std::optional<std::string> SignInfo(const TFileSource& file, std::uint32_t offset,
                                    const std::filesystem::path& database,
                                    const TScanControl& control = {});

}  // namespace tarsik::platform
