#include "BatchDatabase.h"

#include "platform/SignatureDatabase.h"

namespace tarsik::cli {

TBatchDatabase::TBatchDatabase(std::filesystem::path path, bool named)
    : path_(std::move(path)), named_(named) {}

TIdentification TBatchDatabase::Identify(const TFileSource& file, std::uint32_t offset,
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

}  // namespace tarsik::cli
