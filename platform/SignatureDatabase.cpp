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
    }
    return "No such file";
}

std::vector<std::filesystem::path> DatabaseSequence() {
    return {UserDatabasePath(), DefaultDatabasePath()};
}

std::optional<std::string> SignInfo(const TFileSource& file, std::uint32_t offset,
                                    std::span<const std::filesystem::path> databases,
                                    const TScanControl& control) {
    std::vector<std::unique_ptr<TDatabaseFile>> opened;
    std::vector<TByteStream*> streams;
    for (const std::filesystem::path& path : databases) {
        opened.push_back(OpenDatabase(path));
        streams.push_back(opened.back().get());
    }
    // Without any database the file is not even read, as with none beside the executable.
    if (std::all_of(streams.begin(), streams.end(), [](const TByteStream* s) { return !s; }))
        return std::string(UnknownName);
    return tarsik::SignInfo(streams, file, offset, control);
}

}  // namespace tarsik::platform
