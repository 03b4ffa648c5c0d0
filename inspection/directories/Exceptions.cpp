#include "inspection/directories/Exceptions.h"

#include <utility>

namespace tarsik {

TRead<TExceptions> ReadExceptions(const TImageContext& image) {
    const std::optional<TDirectoryEntry> entry = image.Directory(TDirectory::Exception);
    if (!entry || entry->Size == 0) return std::nullopt;
    TExceptions out;
    TParseNotes notes;
    switch (image.Headers().Machine()) {
        case 0x01C0:  // ARM
        case 0x01C2:  // Thumb
        case 0x01C4:  // ARMv7
        case 0xAA64:  // ARM64
            out.EntrySize = 8;
            break;
        case 0x014C:  // i386 keeps its handlers in the load configuration, not here
            out.EntrySize = 12;
            notes.NoteMalformed("a 32-bit x86 image with an exception directory");
            break;
        default:
            out.EntrySize = 12;
            break;
    }
    out.Entries = entry->Size / out.EntrySize;
    if (entry->Size % out.EntrySize != 0)
        notes.NoteMalformed("the directory's size is not a whole number of entries");
    const std::optional<TFileRun> run = image.RunAt(entry->VirtualAddress, entry->Size);
    const std::size_t held = run ? run->Size : 0;
    out.EntriesInFile = held / out.EntrySize;
    if (out.EntriesInFile < out.Entries) notes.NoteCutShort();
    return {out, std::move(notes)};
}

}  // namespace tarsik
