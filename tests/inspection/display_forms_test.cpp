#include <gtest/gtest.h>

#include <array>

#include "inspection/DisplayForms.h"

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
