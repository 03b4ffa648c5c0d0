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

TBatchDatabase::TBatchDatabase(std::filesystem::path path, bool named, bool batch)
    : path_(std::move(path)), named_(named), batch_(batch) {}

TIdentification TBatchDatabase::Scan(const TFileSource& file, std::uint32_t offset,
                                     bool withMatches) const {
    // Opened afresh for every file, as the window does at every click.
    platform::TNoDatabase why{};
    const auto database = platform::OpenDatabase(path_, &why);
    if (!database) {
        if (named_) return {.Gone = why};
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
    TDatabaseFile& database, const platform::TFileStamp& stamp) const {
    const std::scoped_lock lock(mutex_);
    if (snapshot_ && snapshot_->Stamp == stamp) return snapshot_;
    // Dropped before reading again, so that two indexes are never held at once.
    snapshot_.reset();
    auto fresh = std::make_shared<TSnapshot>();
    // Stamped as it was opened: a change made while it is read is seen at the next file.
    fresh->Stamp = stamp;
    fresh->Index = TSignatureIndex::Read(database, IndexMemoryLimit(stamp.Size));
    snapshot_ = std::move(fresh);
    return snapshot_;
}

TIdentification TBatchDatabase::Identify(const TFileSource& file, std::uint32_t offset,
                                         bool withMatches) const {
    if (!batch_) return Scan(file, offset, withMatches);
    // Opened for every file, as a scan would open it: its stamp tells whether the index still
    // holds, and the index reads the lines a file may match back through it.
    platform::TNoDatabase why{};
    platform::TFileStamp stamp;
    const auto database = platform::OpenDatabase(path_, &why, &stamp);
    if (!database) {
        if (named_) return {.Gone = why};
        return {std::string(UnknownName), {}, why};
    }
    const std::shared_ptr<const TSnapshot> snapshot = Current(*database, stamp);
    if (!snapshot->Index) return Scan(file, offset, withMatches);
    if (!withMatches) return {snapshot->Index->SignInfo(*database, file, offset), {}, {}};
    TIdentification result;
    result.Matches = snapshot->Index->Matches(*database, file, offset);
    result.Name = IdentificationOf(result.Matches);
    return result;
}

}  // namespace tarsik::cli
