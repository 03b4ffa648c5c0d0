#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarsik {

// Header fields said in words, for the windows and the report. Names of flags are those of the
// PE format's documentation, without their common prefix.

// The file header's Characteristics: "EXECUTABLE_IMAGE", "DLL", ... in bit order; a set bit
// without a name is given as its hexadecimal value ("0x0020" style).
std::vector<std::string> FileCharacteristicNames(std::uint16_t characteristics);

// The optional header's DllCharacteristics: "DYNAMIC_BASE", "NX_COMPAT", "GUARD_CF", ...
std::vector<std::string> DllCharacteristicNames(std::uint16_t characteristics);

// The flags a reader looks for first, in words: "ASLR on, DEP on, CFG off".
std::string MitigationsText(std::uint16_t dllCharacteristics);

// Every value of the optional header's Subsystem in words ("Windows GUI", "EFI application",
// ...); "unknown (N)" for one without a name.
std::string SubsystemName(std::uint16_t subsystem);

// The optional header's Magic: "PE32", "PE32+", "ROM image"; "unknown (0x....)" otherwise.
std::string MagicName(std::uint16_t magic);

// A section's Characteristics as permissions and contents in words, in a fixed order: "read,
// execute, code", "read, write, initialised data", ... Empty when none of them is set.
std::string SectionPermissions(std::uint32_t characteristics);

// The short form "R-X" ("RWX" for a section both writable and executable).
std::string SectionAccess(std::uint32_t characteristics);

// Section characteristic bits.
inline constexpr std::uint32_t SectionCode = 0x00000020;
inline constexpr std::uint32_t SectionInitialisedData = 0x00000040;
inline constexpr std::uint32_t SectionUninitialisedData = 0x00000080;
inline constexpr std::uint32_t SectionDiscardable = 0x02000000;
inline constexpr std::uint32_t SectionShared = 0x10000000;
inline constexpr std::uint32_t SectionExecute = 0x20000000;
inline constexpr std::uint32_t SectionRead = 0x40000000;
inline constexpr std::uint32_t SectionWrite = 0x80000000;

// Characteristics and DllCharacteristics bits the classification and the indicators read.
inline constexpr std::uint16_t FileIsDll = 0x2000;
inline constexpr std::uint16_t FileIsSystem = 0x1000;
inline constexpr std::uint16_t DllDynamicBase = 0x0040;
inline constexpr std::uint16_t DllNxCompat = 0x0100;
inline constexpr std::uint16_t DllWdmDriver = 0x2000;
inline constexpr std::uint16_t DllGuardCf = 0x4000;

// A TimeDateStamp as "2009-02-13 23:31:30 UTC"; "not set (0)" for zero.
std::string DateUtcText(std::uint32_t timeDateStamp);

// A resource language (a Windows language identifier) by its tag: 1033 "en-US", 1031 "de-DE",
// 0 "neutral"; "0x0C0A" style for one the table does not hold.
std::string LanguageName(std::uint16_t languageId);

// A value in hexadecimal marked as such: "0x1A00".
std::string HexMarked(std::uint64_t value);

// A size in bytes in decimal with its hexadecimal beside it: "6,656 (0x1A00)".
std::string SizeText(std::uint64_t size);

}  // namespace tarsik
