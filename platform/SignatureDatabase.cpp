#include "SignatureDatabase.h"

#include <algorithm>

namespace tarsik::platform {

std::filesystem::path DefaultDatabasePath() {
    const auto directory = ExecutableDirectory();
    // Without the executable's place there is no database, rather than one in some other folder.
    if (directory.empty()) return {};
    return directory / "Signs.txt";
}

std::string_view NoDatabaseText(TNoDatabase reason) {
    switch (reason) {
        case TNoDatabase::Missing:
            return "No such file";
        case TNoDatabase::Directory:
            return "Is a directory";
        case TNoDatabase::NotRegularFile:
            return "Not a regular file";
        case TNoDatabase::LinkLoop:
            return "Too many levels of symbolic links";
    }
    return "No such file";
}

std::vector<std::filesystem::path> DatabaseSequence() {
    return {UserDatabasePath(), DefaultDatabasePath()};
}

namespace {

// The databases of a sequence, opened; a nullptr stream for each that is not there.
struct TOpenedSequence {
    std::vector<std::unique_ptr<TDatabaseFile>> Opened;
    std::vector<TByteStream*> Streams;

    explicit TOpenedSequence(std::span<const std::filesystem::path> databases) {
        for (const std::filesystem::path& path : databases) {
            Opened.push_back(OpenDatabase(path));
            Streams.push_back(Opened.back().get());
        }
    }
    bool Any() const {
        return std::any_of(Streams.begin(), Streams.end(), [](const TByteStream* s) { return s; });
    }
};

}  // namespace

std::optional<std::string> SignInfo(const TFileSource& file, std::uint32_t offset,
                                    std::span<const std::filesystem::path> databases,
                                    const TScanControl& control) {
    const TOpenedSequence opened(databases);
    // Without any database the file is not even read, as with none beside the executable.
    if (!opened.Any()) return std::string(UnknownName);
    return tarsik::SignInfo(opened.Streams, file, offset, control);
}

std::optional<std::vector<TSignatureMatch>> SignMatches(
    const TFileSource& file, std::uint32_t offset,
    std::span<const std::filesystem::path> databases) {
    const TOpenedSequence opened(databases);
    if (!opened.Any()) return std::nullopt;
    return tarsik::SignMatches(opened.Streams, file, offset);
}

}  // namespace tarsik::platform
