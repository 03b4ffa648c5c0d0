#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "inspection/io/FileSource.h"
#include "inspection/io/InOutError.h"
#include "inspection/signatures/SignatureIndex.h"
#include "inspection/signatures/Signatures.h"
#include "platform/SignatureDatabase.h"

namespace tarsik::cli {

struct TIdentification {
    std::string Name{};                      // as the window would show it
    std::vector<TSignatureMatch> Matches{};  // filled only when asked for
    // Why the last database of the sequence (the shipped one) was none; "Unknown!" for every file
    // when no other database was read either.
    std::optional<platform::TNoDatabase> NoDatabase{};
    bool AnyDatabase = false;  // some database of the sequence was read
    // Why the database named on the command line is no longer there, or no longer a regular
    // file: no answer at all then.
    std::optional<platform::TNoDatabase> Gone{};
};

// An input/output error on one database of the sequence, saying which.
class EDatabaseError : public EInOutError {
public:
    EDatabaseError(std::filesystem::path database, const EInOutError& error)
        : EInOutError(error), database_(std::move(database)) {}
    const std::filesystem::path& Database() const { return database_; }

private:
    std::filesystem::path database_;
};

// Where a run's database came from: a database named on the command line must stay there.
enum class TDatabaseOrigin { Default, Named };
// How a run identifies its files: one file is scanned as the window scans it, a batch is answered
// from an index.
enum class TRunKind { SingleFile, Batch };

// The signature databases of a run of tarsik-cli, read in order as one sequence (the user's own,
// then the shipped one; or the one named on the command line). For a single file they are
// scanned, as the window scans them. For a batch each is read once into an index, which keeps its
// database open to read lines back from, and before each file the databases' stamps (identity,
// size, last change of contents and of inode; or that one is not there) are compared with the
// ones they had when they were read: a change in any of them, a database appearing or
// disappearing included, has them read again, so every file gets the answer a scan at that
// moment would give. Databases too large to index compactly are scanned for every file instead.
// Identify may be called from several threads at once. It raises EDatabaseError when a database
// cannot be opened or read; it says, in Gone, when a database that was named on the command line
// has gone; without any database every file is "Unknown!". A match's Database is its database's
// place in the sequence given here.
class TBatchDatabase {
public:
    TBatchDatabase(std::vector<std::filesystem::path> sequence, TDatabaseOrigin origin,
                   TRunKind kind);

    TIdentification Identify(const TFileSource& file, std::uint32_t offset, bool withMatches) const;

private:
    using TStamps = std::vector<std::optional<platform::TFileStamp>>;  // nullopt: not there
    struct TSnapshot {
        TStamps Stamps;
        std::vector<std::unique_ptr<TSignatureIndex>> Indexes;  // nullptr: not there
        bool Scanned = false;  // some database was too large (or gone): scanned instead
    };
    struct TOpened;

    // Opens every database of the sequence, as a scan of them would.
    TOpened Open(bool withStamps) const;
    // The indexes for the databases just opened with these stamps, read again when the ones held
    // are of other versions.
    std::shared_ptr<const TSnapshot> Current(const TStamps& stamps) const;
    TIdentification Scan(const TOpened& opened, const TFileSource& file, std::uint32_t offset,
                         bool withMatches) const;

    std::vector<std::filesystem::path> sequence_;
    TDatabaseOrigin origin_;
    TRunKind kind_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const TSnapshot> snapshot_;
};

}  // namespace tarsik::cli
