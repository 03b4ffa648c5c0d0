#include "inspection/text/HeaderText.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <utility>

namespace tarsik {

namespace {

template <typename TBits, std::size_t N>
std::vector<std::string> FlagNames(TBits value,
                                   const std::array<std::pair<TBits, std::string_view>, N>& names,
                                   int hexDigits) {
    std::vector<std::string> out;
    for (unsigned bit = 0; bit < sizeof(TBits) * 8; ++bit) {
        const TBits mask = static_cast<TBits>(TBits{1} << bit);
        if ((value & mask) == 0) continue;
        const auto named = std::find_if(names.begin(), names.end(),
                                        [&](const auto& entry) { return entry.first == mask; });
        if (named != names.end()) {
            out.emplace_back(named->second);
        } else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "0x%0*X", hexDigits, unsigned{mask});
            out.emplace_back(buffer);
        }
    }
    return out;
}

constexpr std::array<std::pair<std::uint16_t, std::string_view>, 15> FileFlags{{
    {0x0001, "RELOCS_STRIPPED"},
    {0x0002, "EXECUTABLE_IMAGE"},
    {0x0004, "LINE_NUMS_STRIPPED"},
    {0x0008, "LOCAL_SYMS_STRIPPED"},
    {0x0010, "AGGRESSIVE_WS_TRIM"},
    {0x0020, "LARGE_ADDRESS_AWARE"},
    {0x0080, "BYTES_REVERSED_LO"},
    {0x0100, "32BIT_MACHINE"},
    {0x0200, "DEBUG_STRIPPED"},
    {0x0400, "REMOVABLE_RUN_FROM_SWAP"},
    {0x0800, "NET_RUN_FROM_SWAP"},
    {0x1000, "SYSTEM"},
    {0x2000, "DLL"},
    {0x4000, "UP_SYSTEM_ONLY"},
    {0x8000, "BYTES_REVERSED_HI"},
}};

constexpr std::array<std::pair<std::uint16_t, std::string_view>, 11> DllFlags{{
    {0x0020, "HIGH_ENTROPY_VA"},
    {0x0040, "DYNAMIC_BASE"},
    {0x0080, "FORCE_INTEGRITY"},
    {0x0100, "NX_COMPAT"},
    {0x0200, "NO_ISOLATION"},
    {0x0400, "NO_SEH"},
    {0x0800, "NO_BIND"},
    {0x1000, "APPCONTAINER"},
    {0x2000, "WDM_DRIVER"},
    {0x4000, "GUARD_CF"},
    {0x8000, "TERMINAL_SERVER_AWARE"},
}};

// Windows language identifiers by their tags; the common ones of resource sections.
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 60> Languages{{
    {0x0000, "neutral"},      {0x0400, "process default"}, {0x0800, "system default"},
    {0x0401, "ar-SA"},        {0x0402, "bg-BG"},           {0x0403, "ca-ES"},
    {0x0404, "zh-TW"},        {0x0405, "cs-CZ"},           {0x0406, "da-DK"},
    {0x0407, "de-DE"},        {0x0408, "el-GR"},           {0x0409, "en-US"},
    {0x040A, "es-ES_tradnl"}, {0x040B, "fi-FI"},           {0x040C, "fr-FR"},
    {0x040D, "he-IL"},        {0x040E, "hu-HU"},           {0x040F, "is-IS"},
    {0x0410, "it-IT"},        {0x0411, "ja-JP"},           {0x0412, "ko-KR"},
    {0x0413, "nl-NL"},        {0x0414, "nb-NO"},           {0x0415, "pl-PL"},
    {0x0416, "pt-BR"},        {0x0418, "ro-RO"},           {0x0419, "ru-RU"},
    {0x041A, "hr-HR"},        {0x041B, "sk-SK"},           {0x041D, "sv-SE"},
    {0x041E, "th-TH"},        {0x041F, "tr-TR"},           {0x0420, "ur-PK"},
    {0x0421, "id-ID"},        {0x0422, "uk-UA"},           {0x0423, "be-BY"},
    {0x0424, "sl-SI"},        {0x0425, "et-EE"},           {0x0426, "lv-LV"},
    {0x0427, "lt-LT"},        {0x0429, "fa-IR"},           {0x042A, "vi-VN"},
    {0x042D, "eu-ES"},        {0x0436, "af-ZA"},           {0x0439, "hi-IN"},
    {0x043E, "ms-MY"},        {0x0456, "gl-ES"},           {0x0804, "zh-CN"},
    {0x0807, "de-CH"},        {0x0809, "en-GB"},           {0x080A, "es-MX"},
    {0x080C, "fr-BE"},        {0x0813, "nl-BE"},           {0x0816, "pt-PT"},
    {0x081A, "sr-Latn-CS"},   {0x0C07, "de-AT"},           {0x0C09, "en-AU"},
    {0x0C0A, "es-ES"},        {0x0C0C, "fr-CA"},           {0x1009, "en-CA"},
}};

}  // namespace

std::vector<std::string> FileCharacteristicNames(std::uint16_t characteristics) {
    return FlagNames(characteristics, FileFlags, 4);
}

std::vector<std::string> DllCharacteristicNames(std::uint16_t characteristics) {
    return FlagNames(characteristics, DllFlags, 4);
}

std::string MitigationsText(std::uint16_t dll) {
    auto state = [](bool on) { return on ? std::string("on") : std::string("off"); };
    return "ASLR " + state(dll & DllDynamicBase) + ", DEP " + state(dll & DllNxCompat) + ", CFG " +
           state(dll & DllGuardCf);
}

std::string SubsystemName(std::uint16_t subsystem) {
    switch (subsystem) {
        case 1:
            return "Native";
        case 2:
            return "Windows GUI";
        case 3:
            return "Windows console";
        case 5:
            return "OS/2 console";
        case 7:
            return "POSIX console";
        case 8:
            return "Native Windows 9x driver";
        case 9:
            return "Windows CE GUI";
        case 10:
            return "EFI application";
        case 11:
            return "EFI boot service driver";
        case 12:
            return "EFI runtime driver";
        case 13:
            return "EFI ROM";
        case 14:
            return "Xbox";
        case 16:
            return "Windows boot application";
        default:
            return "unknown (" + std::to_string(subsystem) + ")";
    }
}

std::string MagicName(std::uint16_t magic) {
    switch (magic) {
        case 0x10B:
            return "PE32";
        case 0x20B:
            return "PE32+";
        case 0x107:
            return "ROM image";
        default:
            return "unknown (" + HexMarked(magic) + ")";
    }
}

std::string SectionPermissions(std::uint32_t c) {
    std::string out;
    auto add = [&](std::uint32_t bit, std::string_view word) {
        if ((c & bit) == 0) return;
        if (!out.empty()) out += ", ";
        out += word;
    };
    add(SectionRead, "read");
    add(SectionWrite, "write");
    add(SectionExecute, "execute");
    add(SectionCode, "code");
    add(SectionInitialisedData, "initialised data");
    add(SectionUninitialisedData, "uninitialised data");
    add(SectionDiscardable, "discardable");
    add(SectionShared, "shared");
    return out;
}

std::string SectionAccess(std::uint32_t c) {
    std::string out = "---";
    if (c & SectionRead) out[0] = 'R';
    if (c & SectionWrite) out[1] = 'W';
    if (c & SectionExecute) out[2] = 'X';
    return out;
}

std::string DateUtcText(std::uint32_t stamp) {
    if (stamp == 0) return "not set (0)";
    const std::time_t seconds = static_cast<std::time_t>(stamp);
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return buffer;
}

std::string LanguageName(std::uint16_t languageId) {
    const auto named = std::find_if(Languages.begin(), Languages.end(),
                                    [&](const auto& entry) { return entry.first == languageId; });
    if (named != Languages.end()) return std::string(named->second);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%04X", unsigned{languageId});
    return buffer;
}

std::string HexMarked(std::uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(value));
    return buffer;
}

std::string SizeText(std::uint64_t size) {
    std::string digits = std::to_string(size);
    std::string grouped;
    const std::size_t lead = digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (i + 3 - lead) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped + " (" + HexMarked(size) + ")";
}

}  // namespace tarsik
