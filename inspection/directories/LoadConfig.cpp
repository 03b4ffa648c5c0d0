#include "inspection/directories/LoadConfig.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace tarsik {

namespace {

// Where each field lies in the 32- and 64-bit structures, and its width in each.
struct TPlace {
    std::uint32_t Offset32, Width32, Offset64, Width64;
};
constexpr TPlace TimeDateStampAt{4, 4, 4, 4};
constexpr TPlace SecurityCookieAt{60, 4, 88, 8};
constexpr TPlace SEHandlerTableAt{64, 4, 0, 0};
constexpr TPlace SEHandlerCountAt{68, 4, 0, 0};
constexpr TPlace GuardCheckAt{72, 4, 112, 8};
constexpr TPlace GuardTableAt{80, 4, 128, 8};
constexpr TPlace GuardCountAt{84, 4, 136, 8};
constexpr TPlace GuardFlagsAt{88, 4, 144, 4};

// No structure of any linker comes near this; the fields read here all lie well inside it.
constexpr std::uint32_t MaxRead = 0x400;

}  // namespace

TRead<TLoadConfig> ReadLoadConfig(const TImageContext& image) {
    const std::optional<TDirectoryEntry> entry = image.Directory(TDirectory::LoadConfig);
    if (!entry) return std::nullopt;
    const std::optional<std::uint32_t> size = image.U32At(entry->VirtualAddress);
    if (!size) return std::nullopt;
    TLoadConfig config;
    TParseNotes notes;
    config.Size = *size;
    config.Is64Bit = image.Is64Bit();
    // The loader trusts the structure's own Size; the directory entry's size often differs.
    const std::uint32_t wanted = std::min(config.Size, MaxRead);
    const std::optional<std::vector<std::byte>> bytes =
        image.BytesAt(entry->VirtualAddress, wanted);
    const std::size_t held = bytes ? bytes->size() : 0;
    if (held < wanted) notes.NoteCutShort();
    if (config.Size < 8)
        notes.NoteMalformed("the structure's Size is below its first fields");

    auto field = [&](const TPlace& place) -> std::optional<std::uint64_t> {
        const std::uint32_t offset = config.Is64Bit ? place.Offset64 : place.Offset32;
        const std::uint32_t width = config.Is64Bit ? place.Width64 : place.Width32;
        if (width == 0 || offset + width > config.Size || offset + width > held)
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::uint32_t i = 0; i < width; ++i)
            value |= std::uint64_t{std::to_integer<std::uint8_t>((*bytes)[offset + i])} << (8 * i);
        return value;
    };
    config.TimeDateStamp = static_cast<std::uint32_t>(field(TimeDateStampAt).value_or(0));
    config.SecurityCookie = field(SecurityCookieAt);
    config.SEHandlerTable = field(SEHandlerTableAt);
    config.SEHandlerCount = field(SEHandlerCountAt);
    config.GuardCFCheckFunctionPointer = field(GuardCheckAt);
    config.GuardCFFunctionTable = field(GuardTableAt);
    config.GuardCFFunctionCount = field(GuardCountAt);
    if (const auto flags = field(GuardFlagsAt))
        config.GuardFlags = static_cast<std::uint32_t>(*flags);
    return {std::move(config), std::move(notes)};
}

std::vector<std::string> GuardFlagNames(std::uint32_t guardFlags) {
    static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 18> Names{{
        {0x00000100, "CF_INSTRUMENTED"},
        {0x00000200, "CFW_INSTRUMENTED"},
        {0x00000400, "CF_FUNCTION_TABLE_PRESENT"},
        {0x00000800, "SECURITY_COOKIE_UNUSED"},
        {0x00001000, "PROTECT_DELAYLOAD_IAT"},
        {0x00002000, "DELAYLOAD_IAT_IN_ITS_OWN_SECTION"},
        {0x00004000, "CF_EXPORT_SUPPRESSION_INFO_PRESENT"},
        {0x00008000, "CF_ENABLE_EXPORT_SUPPRESSION"},
        {0x00010000, "CF_LONGJUMP_TABLE_PRESENT"},
        {0x00020000, "RF_INSTRUMENTED"},
        {0x00040000, "RF_ENABLE"},
        {0x00080000, "RF_STRICT"},
        {0x00100000, "RETPOLINE_PRESENT"},
        {0x00400000, "EH_CONTINUATION_TABLE_PRESENT"},
        {0x00800000, "XFG_ENABLED"},
        {0x01000000, "CASTGUARD_PRESENT"},
        {0x02000000, "MEMCPY_PRESENT"},
        {0x00200000, "RESERVED_21"},
    }};
    std::vector<std::string> out;
    for (unsigned bit = 0; bit < 28; ++bit) {
        const std::uint32_t mask = 1u << bit;
        if ((guardFlags & mask) == 0) continue;
        const auto named = std::find_if(Names.begin(), Names.end(),
                                        [&](const auto& n) { return n.first == mask; });
        if (named != Names.end()) {
            out.emplace_back(named->second);
        } else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "0x%08X", mask);
            out.emplace_back(buffer);
        }
    }
    return out;
}

}  // namespace tarsik
