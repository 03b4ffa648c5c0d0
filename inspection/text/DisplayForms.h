#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarsik {

// The upper-case hexadecimal digit of the low four bits of value.
constexpr char HexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xFu]; }

// Eight upper-case hexadecimal digits with leading zeros: 0x10B gives "0000010B".
std::string HexOf32(std::uint32_t value);

// Two upper-case hexadecimal digits: 0x1B gives "1B".
std::string HexOf8(std::uint8_t value);

// Four upper-case hexadecimal digits: 0x14C gives "014C".
std::string HexOf16(std::uint16_t value);

// Sixteen upper-case hexadecimal digits: a 64-bit image base in full.
std::string HexOf64(std::uint64_t value);

// A file offset or size: eight digits as everywhere else; sixteen for files past 4 GiB.
std::string OffsetHex(std::uint64_t value);

// Entropy as it is shown, to two decimals; a mark is given on this value, so that a shown 7.20
// is always marked.
double RoundedEntropy(double entropy);
// "7.21"; with ", likely packed or encrypted" after it when packed.
std::string EntropyText(double entropy, bool packed = false);

// Two upper-case hexadecimal digits per byte, no separators.
std::string StrToHex(std::span<const std::byte> bytes);

// Two lower-case hexadecimal digits per byte, the form in which digests are looked up.
std::string LowerHex(std::span<const std::byte> bytes);

// A TimeDateStamp as an ISO 8601 UTC date and time ("2009-02-13T23:31:30Z"); none for 0, which
// says the linker did not set it.
std::optional<std::string> TimeStampUtc(std::uint32_t timeDateStamp);

// "major.minor" in plain decimal: 6 and 0 give "6.0".
std::string LinkerText(std::uint8_t major, std::uint8_t minor);

// 1 "Native", 2 "Win32 GUI", 3 "Win32 Console", anything else "Unknown".
std::string SubsystemText(std::uint16_t subsystem);

// The common name of a file header's Machine value ("i386", "AMD64", "ARM64", ...); empty for a
// value without one.
std::string_view MachineName(std::uint16_t machine);

}  // namespace tarsik
