#include "SignatureDatabase.h"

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

std::optional<std::string> SignInfo(const TFileSource& file, std::uint32_t offset,
                                    const std::filesystem::path& database,
                                    const TScanControl& control) {
    const auto stream = OpenDatabase(database);
    if (!stream) return std::string(UnknownName);
    return tarsik::SignInfo(*stream, file, offset, control);
}

std::optional<std::vector<TSignatureMatch>> SignMatches(const TFileSource& file,
                                                        std::uint32_t offset,
                                                        const std::filesystem::path& database) {
    const auto stream = OpenDatabase(database);
    if (!stream) return std::nullopt;
    return tarsik::SignMatches(*stream, file, offset);
}

}  // namespace tarsik::platform
