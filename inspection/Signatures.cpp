#include "Signatures.h"

// Placeholder until the matcher lands: links, and answers "Unknown!".
namespace tarsik {

struct TDatabaseLineReader::TState {};
TDatabaseLineReader::TDatabaseLineReader(TByteStream&) {}
TDatabaseLineReader::~TDatabaseLineReader() = default;
bool TDatabaseLineReader::Next(TDatabaseLine&) { return false; }
bool TDatabaseLineReader::EndedByCtrlZ() const { return false; }
TEntryCut CutEntry(std::string_view) { return {}; }
bool PatternMatches(std::string_view, std::string_view) { return false; }
std::optional<std::string> SignInfo(TByteStream&, const TFileSource&, std::uint32_t,
                                    const TScanControl&) {
    return std::string(UnknownName);
}

}  // namespace tarsik
