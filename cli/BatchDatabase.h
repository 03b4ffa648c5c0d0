#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "inspection/io/FileSource.h"
#include "inspection/signatures/SignatureIndex.h"
#include "inspection/signatures/Signatures.h"
#include "platform/SignatureDatabase.h"

namespace tarsik::cli {

struct TIdentification {
    std::string Name{};                                 // as the window would show it
    std::vector<TSignatureMatch> Matches{};             // filled only when asked for
    std::optional<platform::TNoDatabase> NoDatabase{};  // why there was none: "Unknown!"
    // Why the database named on the command line is no longer there, or no longer a regular
    // file: no answer at all then.
    std::optional<platform::TNoDatabase> Gone{};
};

// Where a run's database came from: a database named on the command line must stay there.
enum class TDatabaseOrigin { Default, Named };
// How a run identifies its files: one file is scanned as the window scans it, a batch is answered
// from an index.
enum class TRunKind { SingleFile, Batch };

// The signature database of a run of tarsik-cli. For a single file it is scanned, as the window
// scans it. For a batch it is read once into an index, which keeps the database open to read
// lines back from, and before each file the database's stamp (identity, size, last change of its
// contents and of its inode) is compared with the one it had when it was read: a database
// changed during the run is read again, so every file gets the answer a scan at that moment would
// give. A database too large to index compactly is scanned for every file instead.
// Identify may be called from several threads at once. It raises EInOutError when the database
// cannot be read; it says, in Gone, when a database that was named on the command line has gone;
// without a database every file is "Unknown!".
class TBatchDatabase {
public:
    TBatchDatabase(std::filesystem::path path, TDatabaseOrigin origin, TRunKind kind);

    TIdentification Identify(const TFileSource& file, std::uint32_t offset, bool withMatches) const;

private:
    struct TSnapshot {
        platform::TFileStamp Stamp;
        std::unique_ptr<TSignatureIndex> Index;  // nullptr: too large (or gone), scanned instead
    };

    // The index for the database just opened with this stamp, read again when the one held is of
    // another version.
    std::shared_ptr<const TSnapshot> Current(const platform::TFileStamp& stamp) const;
    TIdentification Scan(const TFileSource& file, std::uint32_t offset, bool withMatches) const;

    std::filesystem::path path_;
    TDatabaseOrigin origin_;
    TRunKind kind_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const TSnapshot> snapshot_;
};

}  // namespace tarsik::cli
