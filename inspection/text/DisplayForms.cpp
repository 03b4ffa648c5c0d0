#include "inspection/text/DisplayForms.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace tarsik {

namespace {
std::string HexDigitsOf(std::uint64_t value, std::size_t digits) {
    std::string text(digits, '0');
    for (std::size_t i = digits; i > 0; --i, value >>= 4)
        text[i - 1] = HexDigit(static_cast<unsigned>(value));
    return text;
}
}  // namespace

std::string HexOf32(std::uint32_t value) { return HexDigitsOf(value, 8); }

std::string HexOf16(std::uint16_t value) { return HexDigitsOf(value, 4); }

std::string HexOf64(std::uint64_t value) { return HexDigitsOf(value, 16); }

std::string HexOf8(std::uint8_t value) { return {HexDigit(value >> 4u), HexDigit(value)}; }

std::string OffsetHex(std::uint64_t value) {
    return value <= 0xFFFFFFFFu ? HexOf32(static_cast<std::uint32_t>(value)) : HexOf64(value);
}

double RoundedEntropy(double entropy) { return std::round(entropy * 100) / 100; }

std::string EntropyText(double entropy, bool packed) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", RoundedEntropy(entropy));
    std::string shown = text;
    if (packed) shown += ", likely packed or encrypted";
    return shown;
}

std::string StrToHex(std::span<const std::byte> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::byte b : bytes) {
        const auto v = std::to_integer<unsigned>(b);
        text += HexDigit(v >> 4);
        text += HexDigit(v);
    }
    return text;
}

std::string LowerHex(std::span<const std::byte> bytes) {
    std::string text = StrToHex(bytes);
    for (char& c : text)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::optional<std::string> TimeStampUtc(std::uint32_t timeDateStamp) {
    using namespace std::chrono;
    if (timeDateStamp == 0) return std::nullopt;
    const sys_seconds time{seconds{timeDateStamp}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[32];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int{date.year()},
        unsigned{date.month()}, unsigned{date.day()}, static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return std::string(text);
}

std::string LinkerText(std::uint8_t major, std::uint8_t minor) {
    return std::to_string(major) + '.' + std::to_string(minor);
}

std::string SubsystemText(std::uint16_t subsystem) {
    switch (subsystem) {
        case 1:
            return "Native";
        case 2:
            return "Win32 GUI";
        case 3:
            return "Win32 Console";
        default:
            return "Unknown";
    }
}

std::string_view MachineName(std::uint16_t machine) {
    switch (machine) {
        case 0x014C:
            return "i386";
        case 0x8664:
            return "AMD64";
        case 0xAA64:
            return "ARM64";
        case 0xA641:
            return "ARM64EC";
        case 0x01C0:
            return "ARM";
        case 0x01C2:
            return "ARM Thumb";
        case 0x01C4:
            return "ARM Thumb-2";
        case 0x0200:
            return "IA-64";
        case 0x0EBC:
            return "EFI byte code";
        case 0x0166:
            return "MIPS R4000";
        case 0x0169:
            return "MIPS WCE v2";
        case 0x0266:
            return "MIPS16";
        case 0x0184:
            return "Alpha";
        case 0x0284:
            return "Alpha64";
        case 0x01F0:
            return "PowerPC";
        case 0x01F1:
            return "PowerPC FP";
        case 0x01A2:
            return "SH3";
        case 0x01A6:
            return "SH4";
        case 0x01A8:
            return "SH5";
        case 0x9041:
            return "M32R";
        case 0x5032:
            return "RISC-V 32";
        case 0x5064:
            return "RISC-V 64";
        case 0x5128:
            return "RISC-V 128";
        case 0x6232:
            return "LoongArch 32";
        case 0x6264:
            return "LoongArch 64";
        default:
            return {};
    }
}

}  // namespace tarsik
