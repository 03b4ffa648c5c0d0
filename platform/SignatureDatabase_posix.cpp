#include "SignatureDatabase.h"

// Placeholder until the matcher lands.
namespace tarsik::platform {

std::filesystem::path ExecutableDirectory() { return std::filesystem::current_path(); }
std::filesystem::path DefaultDatabasePath() { return ExecutableDirectory() / "Signs.txt"; }
std::unique_ptr<TByteStream> OpenDatabase(const std::filesystem::path&) { return nullptr; }
std::optional<std::string> SignInfo(const TFileSource&, std::uint32_t,
                                    const std::filesystem::path&, const TScanControl&) {
    return std::string(UnknownName);
}

}  // namespace tarsik::platform
