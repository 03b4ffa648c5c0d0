#include "inspection/image/HeaderFields.h"

#include "inspection/io/ByteReader.h"
#include "inspection/text/DisplayForms.h"

namespace tarsik {

namespace {

constexpr bool TableIsSound() {
    for (std::size_t i = 0; i < HeaderFieldTable.size(); ++i) {
        const THeaderFieldRow& row = HeaderFieldTable[i];
        if (static_cast<std::size_t>(row.Field) != i) return false;
        for (const TFieldPlace place : {row.Pe32, row.Pe32Plus})
            if (place.Offset + place.Width > WindowHeaderBlockSize) return false;
    }
    // Every shown directory lies inside the block in both layouts.
    for (const TDirectoryRow& dir : DirectoryTable)
        for (const THeaderLayout layout : {THeaderLayout::Pe32, THeaderLayout::Pe32Plus})
            if (DataDirectoryOffset(layout) + 8 * static_cast<unsigned>(dir.Entry) + 8 >
                WindowHeaderBlockSize)
                return false;
    return true;
}
static_assert(TableIsSound(), "rows in field order, every place inside the header block");

}  // namespace

std::optional<std::uint64_t> FieldValue(const THeaderFields& headers, const THeaderFieldRow& row) {
    const TFieldPlace place = row.Place(headers.Layout());
    const ByteReader reader(headers.Block());
    switch (place.Width) {
        case 1:
            return reader.U8(place.Offset);
        case 2:
            return reader.U16(place.Offset);
        case 4:
            return reader.U32(place.Offset);
        case 8:
            return reader.U64(place.Offset);
        default:
            return std::nullopt;
    }
}

std::string FieldText(const THeaderFields& headers, const THeaderFieldRow& row) {
    const std::optional<std::uint64_t> value = FieldValue(headers, row);
    if (!value) return {};
    if (row.Place(headers.Layout()).Width > 4) return HexOf64(*value);
    return HexOf32(static_cast<std::uint32_t>(*value));
}

std::string_view FormatName(THeaderLayout layout) {
    return layout == THeaderLayout::Pe32Plus ? "PE32+" : "PE32";
}

}  // namespace tarsik
