#include "BatchDatabase.h"

#include <algorithm>

namespace tarsik::cli {

namespace {

// An index may take a few times the database's size (short lines cost more than their text), but
// not the many times that a database of little but blank lines would make it.
std::size_t IndexMemoryLimit(std::uint64_t databaseSize) {
    const std::uint64_t limit = 4 * databaseSize + (std::uint64_t{16} << 20);
    return static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX));
}

}  // namespace

TBatchDatabase::TBatchDatabase(std::filesystem::path path, TDatabaseOrigin origin, TRunKind kind)
    : path_(std::move(path)), origin_(origin), kind_(kind) {}

TIdentification TBatchDatabase::Scan(const TFileSource& file, std::uint32_t offset,
                                     bool withMatches) const {
    // Opened afresh for every file, as the window does at every click.
    platform::TNoDatabase why{};
    const auto database = platform::OpenDatabase(path_, &why);
    if (!database) {
        if (origin_ == TDatabaseOrigin::Named) return {.Gone = why};
        return {std::string(UnknownName), {}, why};
    }
    if (!withMatches)
        return {SignInfo(*database, file, offset).value_or(std::string(UnknownName)), {}, {}};
    TIdentification result;
    result.Matches = SignMatches(*database, file, offset);
    result.Name = IdentificationOf(result.Matches);
    return result;
}

std::shared_ptr<const TBatchDatabase::TSnapshot> TBatchDatabase::Current(
    const platform::TFileStamp& stamp) const {
    const std::scoped_lock lock(mutex_);
    if (snapshot_ && snapshot_->Stamp == stamp) return snapshot_;
    // Dropped before reading again, so that two indexes are never held at once.
    snapshot_.reset();
    auto fresh = std::make_shared<TSnapshot>();
    // The index keeps the database open for the rest of the run: opened so that an editor may
    // still save it. Stamped as it was opened: a change made while it is read is seen at the next
    // file.
    auto held =
        platform::OpenDatabase(path_, nullptr, &fresh->Stamp, platform::TDatabaseSharing::Anyone);
    if (held)
        fresh->Index =
            TSignatureIndex::Read(std::move(held), {.Memory = IndexMemoryLimit(stamp.Size)});
    snapshot_ = std::move(fresh);
    return snapshot_;
}

TIdentification TBatchDatabase::Identify(const TFileSource& file, std::uint32_t offset,
                                         bool withMatches) const {
    if (kind_ == TRunKind::SingleFile) return Scan(file, offset, withMatches);
    // Opened for every file, as a scan would open it, so that it fails as a scan would; its stamp
    // tells whether the index still holds.
    platform::TNoDatabase why{};
    platform::TFileStamp stamp;
    const auto database = platform::OpenDatabase(path_, &why, &stamp);
    if (!database) {
        if (origin_ == TDatabaseOrigin::Named) return {.Gone = why};
        return {std::string(UnknownName), {}, why};
    }
    const std::shared_ptr<const TSnapshot> snapshot = Current(stamp);
    if (!snapshot->Index || snapshot->Stamp != stamp) return Scan(file, offset, withMatches);
    if (!withMatches) return {snapshot->Index->SignInfo(file, offset), {}, {}};
    TIdentification result;
    result.Matches = snapshot->Index->Matches(file, offset);
    result.Name = IdentificationOf(result.Matches);
    return result;
}

}  // namespace tarsik::cli
