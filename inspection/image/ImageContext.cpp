#include "inspection/image/ImageContext.h"

#include <algorithm>

namespace tarsik {

TImageContext::TImageContext(const TFileSource& file, const TImageReport& report)
    : cache_(file),
      pe_(report.Stage == TInspectStage::PeImage),
      eLfanew_(report.ELfanew),
      // A PE image's e_lfanew is never negative: the signature was read at it.
      ntOffset_(pe_ ? static_cast<std::uint32_t>(report.ELfanew) : 0),
      reader_(cache_),
      headers_(report.Headers),
      directories_(pe_ ? ReadDataDirectories(cache_, ntOffset_, headers_.Layout())
                       : TDataDirectories{}),
      sections_(report.Sections),
      fileSize_(file.Size()) {}

std::optional<TDirectoryEntry> TImageContext::Directory(TDirectory directory) const {
    const std::optional<TDirectoryEntry>& entry = directories_[directory];
    if (!pe_ || !entry || entry->VirtualAddress == 0) return std::nullopt;
    return entry;
}

std::optional<std::uint32_t> TImageContext::U32At(std::uint32_t rva) const {
    const std::optional<std::uint64_t> offset = Offset(rva, 4);
    return offset ? reader_.U32(*offset) : std::nullopt;
}

std::optional<TFileRun> TImageContext::RunAt(std::uint32_t rva, std::uint64_t count) const {
    const TMappedRva mapped = Map().Map(rva);
    if (mapped.Place != TRvaPlace::Headers && mapped.Place != TRvaPlace::Section)
        return std::nullopt;
    // No more than count, so it fits size_t wherever count does.
    return TFileRun{mapped.FileOffset,
                    static_cast<std::size_t>(std::min(count, mapped.Contiguous))};
}

std::optional<std::vector<std::byte>> TImageContext::BytesAt(std::uint32_t rva,
                                                             std::size_t count) const {
    const std::optional<TFileRun> run = RunAt(rva, count);
    if (!run) return std::nullopt;
    return reader_.Bytes(run->Offset, run->Size);
}

bool TImageContext::ReadWhole(std::uint32_t rva, std::span<std::byte> out) const {
    const std::optional<TFileRun> run = RunAt(rva, out.size());
    return run && run->Size == out.size() && reader_.Read(run->Offset, out);
}

std::optional<TBoundedString> TImageContext::AsciiZAt(std::uint32_t rva,
                                                      std::size_t maxLength) const {
    const TMappedRva mapped = Map().Map(rva);
    if (mapped.Place != TRvaPlace::Headers && mapped.Place != TRvaPlace::Section)
        return std::nullopt;
    // Past its section's raw data the loader sees zeros, which end the string there; where the
    // file ends first, the string is cut short (FileEnded, as the reader says).
    const auto limit =
        static_cast<std::size_t>(std::min<std::uint64_t>(maxLength, mapped.Contiguous));
    TBoundedString text = reader_.AsciiZ(mapped.FileOffset, limit);
    if (limit < maxLength && text.Text.size() == limit && !mapped.CutByFileEnd)
        text.End = TStringEnd::Terminated;
    return text;
}

}  // namespace tarsik
