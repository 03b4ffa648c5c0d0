// The build without a disassembler: every entry point says so.
#include "inspection/code/EntryCode.h"

namespace tarsik {

bool DisassemblyAvailable() { return false; }

TEntryCode DisassembleEntry(const TImageContext&, std::size_t) {
    TEntryCode code;
    code.State = TEntryCodeState::Unavailable;
    return code;
}

}  // namespace tarsik
