#include "inspection/directories/ImageView.h"

namespace tarsik {

TImageView::TImageView(const TFileSource& file, const TImageReport& report)
    : reader_(file),
      headers_(report.Headers),
      map_(headers_, report.Sections, file.Size()),
      directories_(report.Stage == TInspectStage::PeImage ? ReadDataDirectories(file)
                                                          : TDataDirectories{}) {}

std::optional<TDirectoryEntry> TImageView::Directory(TDirectory which) const {
    const std::optional<TDirectoryEntry>& entry = directories_[which];
    if (!entry || entry->VirtualAddress == 0) return std::nullopt;
    return entry;
}

std::optional<std::uint32_t> TImageView::U32At(std::uint32_t rva) const {
    const std::optional<std::uint64_t> offset = Offset(rva, 4);
    return offset ? reader_.U32(*offset) : std::nullopt;
}

}  // namespace tarsik
