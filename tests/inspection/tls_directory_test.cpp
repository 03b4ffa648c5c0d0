#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "inspection/directories/Tls.h"
#include "tests/support/PeBuilder.h"
#include "tests/support/TestFiles.h"

using namespace tarsik;
using tarsik::test::TPeBuilder;

namespace {

constexpr std::uint32_t Rva = TPeBuilder::DataRva;
constexpr std::uint32_t Off = TPeBuilder::DataOffset;
constexpr std::uint32_t Base32 = 0x400000;
constexpr std::uint64_t Base64 = 0x140000000;

TRead<TTlsDirectory> Read(const std::vector<std::byte>& bytes) {
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    return ReadTlsDirectory(TImageContext(file, report));
}

// A 32-bit TLS directory whose callback list lies at RVA `list`.
TPeBuilder Tls32(std::uint32_t list) {
    TPeBuilder builder;
    builder.DataSection()
        .Field32(52, Base32)
        .Directory(9, Rva, 24)
        .Words32At(
            Off, {Base32 + 0x1100, Base32 + 0x1108, Base32 + 0x1110, Base32 + list, 0, 0x00300000});
    return builder;
}

}  // namespace

TEST(TlsDirectory, FieldsAndCallbacksOfBothLayouts) {
    const auto tls32 =
        Read(Tls32(0x1040).Words32At(Off + 0x40, {Base32 + 0x1500, Base32 + 0x1600, 0}).Build());
    ASSERT_TRUE(tls32);
    EXPECT_FALSE(tls32->Is64Bit);
    EXPECT_EQ(tls32->StartAddressOfRawData, Base32 + 0x1100u);
    EXPECT_EQ(tls32->AddressOfIndex, Base32 + 0x1110u);
    EXPECT_EQ(tls32->Characteristics, 0x00300000u);
    EXPECT_EQ(tls32->Callbacks, (std::vector<std::uint64_t>{Base32 + 0x1500, Base32 + 0x1600}));
    EXPECT_FALSE(tls32.Notes.CutShort);
    EXPECT_TRUE(tls32.Notes.Clean());

    const auto tls64 = Read(
        TPeBuilder()
            .Pe32Plus()
            .DataSection()
            .Field64(48, Base64)
            .Directory(9, Rva, 40)
            .Words64At(Off, {Base64 + 0x1100, Base64 + 0x1108, Base64 + 0x1110, Base64 + 0x1040})
            .Words32At(Off + 32, {0x20, 0})
            .Words64At(Off + 0x40, {Base64 + 0x1500, 0})
            .Build());
    ASSERT_TRUE(tls64);
    EXPECT_TRUE(tls64->Is64Bit);
    EXPECT_EQ(tls64->SizeOfZeroFill, 0x20u);
    EXPECT_EQ(tls64->Callbacks, (std::vector<std::uint64_t>{Base64 + 0x1500}));
}

TEST(TlsDirectory, AListWithoutItsZero) {
    // The list runs to the end of the file: cut, and said so.
    std::vector<std::byte> bytes = Tls32(0x13F8)
                                       .Words32At(Off + 0x3F8, {Base32 + 1, Base32 + 2})
                                       .FileSize(Off + 0x400)
                                       .Build();
    auto tls = Read(bytes);
    ASSERT_TRUE(tls);
    EXPECT_EQ(tls->Callbacks.size(), 2u);
    EXPECT_TRUE(tls.Notes.CutShort);
    EXPECT_TRUE(tls.Notes.CutShort);

    // The same list where the section's raw data ends: the loader's zeros end it.
    bytes = Tls32(0x17F8).Words32At(Off + 0x7F8, {Base32 + 1, Base32 + 2}).Build();
    tls = Read(bytes);
    ASSERT_TRUE(tls);
    EXPECT_EQ(tls->Callbacks.size(), 2u);
    EXPECT_FALSE(tls.Notes.CutShort);

    // A list of non-zero pointers longer than the cap.
    TPeBuilder endless = Tls32(0x1040);
    for (std::uint32_t i = 0; i < 300; ++i) endless.Words32At(Off + 0x40 + 4 * i, {Base32 + i + 1});
    tls = Read(endless.Build());
    ASSERT_TRUE(tls);
    EXPECT_EQ(tls->Callbacks.size(), MaxTlsCallbacks);
    EXPECT_TRUE(tls.Notes.CutShort);
}

TEST(TlsDirectory, AddressesOutsideTheImage) {
    // Below the image base.
    auto tls = Read(TPeBuilder()
                        .DataSection()
                        .Field32(52, Base32)
                        .Directory(9, Rva, 24)
                        .Words32At(Off + 12, {0x1000})
                        .Build());
    ASSERT_TRUE(tls);
    EXPECT_TRUE(tls->Callbacks.empty());
    EXPECT_TRUE(tls.Notes.CutShort);
    // The directory itself outside the file: none, and said so.
    const TRead<TTlsDirectory> outside =
        Read(TPeBuilder().DataSection().Directory(9, 0x17F0, 24).Build());
    EXPECT_FALSE(outside);
    EXPECT_TRUE(outside.Notes.CutShort);
    EXPECT_EQ(outside.Notes.Malformed,
              std::vector<std::string>{"the TLS directory does not lie whole in the file"});
    EXPECT_TRUE(Read(TPeBuilder().DataSection().Build()).Notes.Clean());
    EXPECT_FALSE(Read(TPeBuilder().DataSection().Build()));
}

TEST(TlsDirectory, TheSamplePrograms) {
    // As objdump -s shows the list in .CRT and nm names its entries: MinGW's __dyn_tls_init and
    // __dyn_tls_dtor, then the zero.
    const std::filesystem::path samples = TARSIK_TEST_DATA_DIR "/samples";
    const auto tls = Read(test::ReadWholeFile(samples / "gcc-x86-64-console-O2.exe"));
    ASSERT_TRUE(tls);
    EXPECT_TRUE(tls->Is64Bit);
    EXPECT_EQ(tls->AddressOfCallBacks, 0x140009038u);
    EXPECT_EQ(tls->Callbacks, (std::vector<std::uint64_t>{0x140001640, 0x140001610}));
    EXPECT_FALSE(tls.Notes.CutShort);
    EXPECT_TRUE(tls.Notes.Clean());
}
