#include <gtest/gtest.h>

#include <array>

#include "inspection/text/DisplayForms.h"

using namespace tarsik;

TEST(DisplayForms, HexOf32IsEightUpperCaseDigits) {
    EXPECT_EQ(HexOf32(0), "00000000");
    EXPECT_EQ(HexOf32(0x10B), "0000010B");
    EXPECT_EQ(HexOf32(0xABCDEF12), "ABCDEF12");
    EXPECT_EQ(HexOf32(0xFFFFFFFF), "FFFFFFFF");
}

TEST(DisplayForms, HexOf16AndHexOf64KeepTheirWidth) {
    EXPECT_EQ(HexOf16(0x14C), "014C");
    EXPECT_EQ(HexOf16(0xAA64), "AA64");
    EXPECT_EQ(HexOf64(0), "0000000000000000");
    EXPECT_EQ(HexOf64(0x140000000), "0000000140000000");
    EXPECT_EQ(HexOf64(0xFEDCBA9876543210), "FEDCBA9876543210");
}

TEST(DisplayForms, StrToHexTwoDigitsPerByteHighFirst) {
    const std::array bytes{std::byte{0x4D}, std::byte{0x5A}, std::byte{0x00}, std::byte{0xAF}};
    EXPECT_EQ(StrToHex(bytes), "4D5A00AF");
    EXPECT_EQ(StrToHex({}), "");
}

TEST(DisplayForms, LowerHexIsWhatDigestsAreLookedUpBy) {
    const std::array bytes{std::byte{0xD4}, std::byte{0x1D}, std::byte{0x00}, std::byte{0xAF}};
    EXPECT_EQ(LowerHex(bytes), "d41d00af");
    EXPECT_EQ(LowerHex({}), "");
}

TEST(DisplayForms, TimeStampUtcIsIso8601AndNoneForZero) {
    const std::array<std::pair<std::uint32_t, const char*>, 5> cases{{
        {1, "1970-01-01T00:00:01Z"},
        {1234567890, "2009-02-13T23:31:30Z"},
        {951782400, "2000-02-29T00:00:00Z"},  // a leap day in a century leap year
        {0x7FFFFFFF, "2038-01-19T03:14:07Z"},
        {0xFFFFFFFF, "2106-02-07T06:28:15Z"},  // unsigned: no wrap back to 1901
    }};
    for (const auto& [stamp, text] : cases) EXPECT_EQ(TimeStampUtc(stamp), text) << stamp;
    EXPECT_EQ(TimeStampUtc(0), std::nullopt);
}

TEST(DisplayForms, LinkerAndSubsystemTexts) {
    EXPECT_EQ(LinkerText(6, 0), "6.0");
    EXPECT_EQ(LinkerText(2, 25), "2.25");
    EXPECT_EQ(LinkerText(255, 255), "255.255");

    const std::array<std::pair<std::uint16_t, const char*>, 7> cases{{{0, "Unknown"},
                                                                      {1, "Native"},
                                                                      {2, "Win32 GUI"},
                                                                      {3, "Win32 Console"},
                                                                      {5, "Unknown"},
                                                                      {9, "Unknown"},
                                                                      {0xFFFF, "Unknown"}}};
    for (const auto& [value, text] : cases) EXPECT_EQ(SubsystemText(value), text) << value;
}

TEST(DisplayForms, MachineNames) {
    EXPECT_EQ(MachineName(0x014C), "i386");
    EXPECT_EQ(MachineName(0x8664), "AMD64");
    EXPECT_EQ(MachineName(0xAA64), "ARM64");
    EXPECT_EQ(MachineName(0x01C4), "ARM Thumb-2");
    EXPECT_EQ(MachineName(0x0000), "");
    EXPECT_EQ(MachineName(0x6486), "");  // AMD64 byte-swapped
}

// Shown alike by the report, the contents window and the detections' evidence.
TEST(DisplayForms, OffsetsAndEntropies) {
    EXPECT_EQ(OffsetHex(0xFFFFFFFFu), "FFFFFFFF");
    EXPECT_EQ(OffsetHex(0x100000000u), "0000000100000000");
    EXPECT_EQ(EntropyText(7.199), "7.20");
    EXPECT_EQ(EntropyText(0), "0.00");
    EXPECT_EQ(EntropyText(8, true), "8.00, likely packed or encrypted");
}
