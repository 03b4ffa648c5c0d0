#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "inspection/FileSource.h"
#include "inspection/Signatures.h"
#include "platform/SignatureDatabase.h"

namespace tarsik::cli {

// Thrown when a database named on the command line is no longer there, or is no longer a
// regular file.
struct TDatabaseGone {
    platform::TNoDatabase Why;
};

struct TIdentification {
    std::string Name;                      // as the window would show it
    std::vector<TSignatureMatch> Matches;  // filled only when asked for
    bool NoDatabase = false;               // there was none: every file is "Unknown!"
};

// The signature database of a run of tarsik-cli. Identify may be called from several threads at
// once. Raises EInOutError when the database cannot be read, TDatabaseGone when a database that
// was named on the command line has gone; without a database every file is "Unknown!".
class TBatchDatabase {
public:
    TBatchDatabase(std::filesystem::path path, bool named);

    TIdentification Identify(const TFileSource& file, std::uint32_t offset, bool withMatches) const;

private:
    std::filesystem::path path_;
    bool named_;
};

}  // namespace tarsik::cli
