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
        if (named_) throw TDatabaseGone{why};
        return {std::string(UnknownName), {}, true};
    }
    if (!withMatches)
        return {SignInfo(*database, file, offset).value_or(std::string(UnknownName)), {}, false};
    TIdentification result;
    result.Matches = SignMatches(*database, file, offset);
    result.Name = IdentificationOf(result.Matches);
    return result;
}

std::shared_ptr<const TBatchDatabase::TSnapshot> TBatchDatabase::Current(
    platform::TNoDatabase& why) const {
    const std::optional<platform::TFileStamp> now = platform::StampOf(path_);
    const std::scoped_lock lock(mutex_);
    if (snapshot_ && now && snapshot_->Stamp == *now) return snapshot_;
    // Dropped before reading again, so that two indexes are never held at once.
    snapshot_.reset();
    auto fresh = std::make_shared<TSnapshot>();
    const auto stream = platform::OpenDatabase(path_, &why, &fresh->Stamp);
    if (!stream) return nullptr;
    // Stamped as it was opened: a change made while it is read is seen at the next file.
    fresh->Index = TSignatureIndex::Read(*stream, IndexMemoryLimit(fresh->Stamp.Size));
    snapshot_ = std::move(fresh);
    return snapshot_;
}

TIdentification TBatchDatabase::Identify(const TFileSource& file, std::uint32_t offset,
                                         bool withMatches) const {
    if (!batch_) return Scan(file, offset, withMatches);
    platform::TNoDatabase why{};
    const std::shared_ptr<const TSnapshot> snapshot = Current(why);
    if (!snapshot) {
        if (named_) throw TDatabaseGone{why};
        return {std::string(UnknownName), {}, true};
    }
    if (!snapshot->Index) return Scan(file, offset, withMatches);
    if (!withMatches) return {snapshot->Index->SignInfo(file, offset), {}, false};
    TIdentification result;
    result.Matches = snapshot->Index->Matches(file, offset);
    result.Name = IdentificationOf(result.Matches);
    return result;
}

}  // namespace tarsik::cli
