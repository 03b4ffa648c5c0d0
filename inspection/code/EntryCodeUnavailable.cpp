// The build without a disassembler: every entry point says so.
#include "inspection/code/EntryCode.h"

namespace tarsik {

bool DisassemblyAvailable() { return false; }

TEntryCode DisassembleEntry(const TImageContext&, std::size_t) {
    return {.State = TEntryCodeState::Unavailable};
}

}  // namespace tarsik
