#include "BatchDatabase.h"

#include <algorithm>

#include "platform/Parallel.h"

namespace tarsik::cli {

namespace {

// An index may take a few times the database's size (short lines cost more than their text), but
// not the many times that a database of little but blank lines would make it.
std::size_t IndexMemoryLimit(std::uint64_t databaseSize) {
    const std::uint64_t limit = 4 * databaseSize + (std::uint64_t{16} << 20);
    return static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX));
}

// A database whose failed reads say which database failed.
class TNamedDatabase final : public TDatabaseFile {
public:
    TNamedDatabase(std::unique_ptr<TDatabaseFile> file, const std::filesystem::path& path)
        : file_(std::move(file)), path_(path) {}

    std::size_t Read(std::span<std::byte> out) override {
        try {
            return file_->Read(out);
        } catch (const EInOutError& error) {
            throw EDatabaseError(path_, error);
        }
    }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const override {
        try {
            return file_->ReadAt(offset, out);
        } catch (const EInOutError& error) {
            throw EDatabaseError(path_, error);
        }
    }

private:
    std::unique_ptr<TDatabaseFile> file_;
    std::filesystem::path path_;
};

// OpenDatabase, with the database named in its errors.
std::unique_ptr<TDatabaseFile> OpenNamed(
    const std::filesystem::path& path, platform::TNoDatabase* why, platform::TFileStamp* stamp,
    platform::TDatabaseSharing sharing = platform::TDatabaseSharing::ReadersOnly) {
    std::unique_ptr<TDatabaseFile> file;
    try {
        file = platform::OpenDatabase(path, why, stamp, sharing);
    } catch (const EInOutError& error) {
        throw EDatabaseError(path, error);
    }
    if (!file) return nullptr;
    return std::make_unique<TNamedDatabase>(std::move(file), path);
}

}  // namespace

// The databases of the sequence as one identification opened them.
struct TBatchDatabase::TOpened {
    std::vector<std::unique_ptr<TDatabaseFile>> Files;  // nullptr: not there
    TStamps Stamps;                                     // taken only for a batch
    std::optional<platform::TNoDatabase> LastMissing;   // why the last one is not there

    std::vector<TByteStream*> Streams() const {
        std::vector<TByteStream*> streams;
        for (const auto& file : Files) streams.push_back(file.get());
        return streams;
    }
    bool Any() const {
        return std::any_of(Files.begin(), Files.end(), [](const auto& file) { return !!file; });
    }
};

TBatchDatabase::TBatchDatabase(std::vector<std::filesystem::path> sequence, TDatabaseOrigin origin,
                               TRunKind kind)
    : sequence_(std::move(sequence)), origin_(origin), kind_(kind) {}

TBatchDatabase::TOpened TBatchDatabase::Open(bool withStamps) const {
    TOpened opened;
    for (const std::filesystem::path& path : sequence_) {
        platform::TNoDatabase why{};
        platform::TFileStamp stamp;
        auto file = OpenNamed(path, &why, withStamps ? &stamp : nullptr);
        opened.Stamps.push_back(file && withStamps ? std::optional(stamp) : std::nullopt);
        opened.LastMissing = file ? std::nullopt : std::optional(why);
        opened.Files.push_back(std::move(file));
    }
    return opened;
}

TIdentification TBatchDatabase::Scan(const TOpened& opened, const TFileSource& file,
                                     std::uint32_t offset, bool withMatches) const {
    TIdentification result{.NoDatabase = opened.LastMissing, .AnyDatabase = opened.Any()};
    if (!result.AnyDatabase) {
        result.Name = UnknownName;
    } else if (!withMatches) {
        result.Name = SignInfo(opened.Streams(), file, offset).value_or(std::string(UnknownName));
    } else {
        result.Matches = SignMatches(opened.Streams(), file, offset);
        result.Name = IdentificationOf(result.Matches);
    }
    return result;
}

std::shared_ptr<const TBatchDatabase::TSnapshot> TBatchDatabase::Current(
    const TStamps& stamps) const {
    const std::scoped_lock lock(mutex_);
    if (snapshot_ && snapshot_->Stamps == stamps) return snapshot_;
    // Dropped before reading again, so that two sets of indexes are never held at once.
    snapshot_.reset();
    auto fresh = std::make_shared<TSnapshot>();
    for (const std::filesystem::path& path : sequence_) {
        // An index keeps its database open for the rest of the run: opened so that an editor may
        // still save it. Stamped as it was opened: a change made while it is read is seen at the
        // next file.
        platform::TFileStamp stamp;
        auto held = OpenNamed(path, nullptr, &stamp, platform::TDatabaseSharing::Anyone);
        fresh->Stamps.push_back(held ? std::optional(stamp) : std::nullopt);
        std::unique_ptr<TSignatureIndex> index;
        if (held) {
            index = TSignatureIndex::Read(std::move(held), {.Memory = IndexMemoryLimit(stamp.Size),
                                                            .Threads = platform::ProcessorCount(),
                                                            .RunParts = platform::RunInParallel});
            fresh->Scanned = fresh->Scanned || !index;
        }
        fresh->Indexes.push_back(std::move(index));
    }
    snapshot_ = std::move(fresh);
    return snapshot_;
}

TIdentification TBatchDatabase::Identify(const TFileSource& file, std::uint32_t offset,
                                         bool withMatches) const {
    // Opened for every file, as a scan would open them, so that they fail as a scan would; in a
    // batch their stamps tell whether the indexes still hold.
    const bool batch = kind_ == TRunKind::Batch;
    const TOpened opened = Open(batch);
    if (origin_ == TDatabaseOrigin::Named && opened.LastMissing)
        return {.Gone = opened.LastMissing};
    if (!batch || !opened.Any()) return Scan(opened, file, offset, withMatches);
    const std::shared_ptr<const TSnapshot> snapshot = Current(opened.Stamps);
    if (snapshot->Scanned || snapshot->Stamps != opened.Stamps)
        return Scan(opened, file, offset, withMatches);
    std::vector<const TSignatureIndex*> indexes;
    for (const auto& index : snapshot->Indexes) indexes.push_back(index.get());
    TIdentification result{.NoDatabase = opened.LastMissing, .AnyDatabase = true};
    if (!withMatches) {
        result.Name = IndexedSignInfo(indexes, file, offset);
    } else {
        result.Matches = IndexedMatches(indexes, file, offset);
        result.Name = IdentificationOf(result.Matches);
    }
    return result;
}

}  // namespace tarsik::cli
