/*
 * Turns numbers and bytes into display text: hexadecimal without a prefix, a dotted version, a
 * subsystem name. The functions share no state, and the hexadecimal ones take each digit from
 * HexDigit.
 */
#include "DisplayForms.h"

namespace tarsik {

std::string HexOf32(std::uint32_t value) {
    std::string text(8, '0');
    // Filling from the right keeps leading zeros: 0x1234 gives "00001234". HexDigit must use only
    // its argument's low four bits.
    for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = HexDigit(value);
    return text;
}

std::string HexOf8(std::uint8_t value) { return {HexDigit(value >> 4u), HexDigit(value)}; }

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

}  // namespace tarsik
