#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "inspection/image/Checksum.h"
#include "inspection/image/FileKind.h"
#include "inspection/image/HeaderDump.h"
#include "inspection/image/ImageContext.h"
#include "inspection/image/SectionNames.h"
#include "inspection/text/HeaderText.h"
#include "tests/support/PeBuilder.h"
#include "tests/support/TestFiles.h"

using namespace tarsik;
using tarsik::test::TPeBuilder;
using Names = std::vector<std::string>;

TEST(HeaderText, FlagsInWords) {
    EXPECT_EQ(FileCharacteristicNames(0x2102), (Names{"EXECUTABLE_IMAGE", "32BIT_MACHINE", "DLL"}));
    // A bit the format leaves unnamed is shown by its value, not dropped.
    EXPECT_EQ(FileCharacteristicNames(0x0040), (Names{"0x0040"}));
    EXPECT_EQ(DllCharacteristicNames(0x8160),
              (Names{"HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVER_AWARE"}));
    EXPECT_EQ(DllCharacteristicNames(0), Names{});
    EXPECT_EQ(MitigationsText(0x4140), "ASLR on, DEP on, CFG on");
    EXPECT_EQ(MitigationsText(0x0100), "ASLR off, DEP on, CFG off");
}

TEST(HeaderText, NamedValues) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {SubsystemName(2), "Windows GUI"},
        {SubsystemName(3), "Windows console"},
        {SubsystemName(10), "EFI application"},
        {SubsystemName(12), "EFI runtime driver"},
        {SubsystemName(4), "unknown (4)"},
        {MagicName(0x10B), "PE32"},
        {MagicName(0x20B), "PE32+"},
        {MagicName(0x107), "ROM image"},
        {MagicName(0x1234), "unknown (0x1234)"},
        {SectionPermissions(0x60000020), "read, execute, code"},
        {SectionPermissions(0xC0000040), "read, write, initialised data"},
        {SectionPermissions(0x42000040), "read, initialised data, discardable"},
        {SectionPermissions(0xD0000080), "read, write, uninitialised data, shared"},
        {SectionPermissions(0), ""},
        {SectionAccess(0xE0000020), "RWX"},
        {SectionAccess(0x40000040), "R--"},
        {DateUtcText(1234567890), "2009-02-13 23:31:30 UTC"},
        {DateUtcText(0), "not set (0)"},
        {DateUtcText(0xFFFFFFFF), "2106-02-07 06:28:15 UTC"},
        {LanguageName(1033), "en-US"},
        {LanguageName(0x0407), "de-DE"},
        {LanguageName(0), "neutral"},
        {LanguageName(0x0C0A), "es-ES"},
        {LanguageName(0x7C04), "0x7C04"},
        {HexMarked(0x1A00), "0x1A00"},
        {SizeText(6656), "6,656 (0x1A00)"},
        {SizeText(999), "999 (0x3E7)"},
        {SizeText(1234567), "1,234,567 (0x12D687)"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// The checksum a known small image must give, worked out by hand: two words and the size.
TEST(PeChecksum, SumOfWordsWithCarryPlusSize) {
    std::vector<std::byte> bytes(8, std::byte{0});
    bytes[0] = std::byte{0xFF};
    bytes[1] = std::byte{0xFF};
    bytes[2] = std::byte{0x02};  // 0xFFFF + 0x0002 = 0x10001, folded to 0x0002
    bytes[6] = std::byte{0xAA};  // lies in the stored checksum (offset 4 to 7): not counted
    bytes[7] = std::byte{0xBB};
    TPeChecksum whole(4);
    whole.Add(bytes);
    EXPECT_EQ(whole.Result(), 0x0002u + 8u);

    // Fed in uneven pieces, the same result; an odd length pads its last byte with zero.
    bytes.push_back(std::byte{0x01});
    TPeChecksum pieces(4);
    pieces.Add(std::span(bytes).first(3));
    pieces.Add(std::span(bytes).subspan(3));
    EXPECT_EQ(pieces.Result(), 0x0003u + 9u);
}

TEST(PeChecksum, SamplesWhoseLinkerWroteOne) {
    // Every sample whose header carries a checksum: the computed one must be it.
    const std::filesystem::path dir = TARSIK_SAMPLES_DIR;
    int checked = 0;
    for (const auto& path : test::FilesIn(dir)) {
        const std::vector<std::byte> bytes = test::ReadWholeFile(path);
        const TMemorySource file(bytes);
        const TImageReport report = InspectImage(file);
        if (report.Stage != TInspectStage::PeImage) continue;
        const std::uint32_t stored = THeaderFields(report.Headers).CheckSum();
        if (stored == 0) continue;
        const auto at = ChecksumOffset(file);
        ASSERT_TRUE(at) << path;
        // Go's c-shared DLL carries a checksum that is not its own: the real case of a mismatch.
        if (path.filename() == "go-amd64-dll.dll")
            EXPECT_NE(ComputePeChecksum(file, *at), stored);
        else
            EXPECT_EQ(ComputePeChecksum(file, *at), stored) << path;
        ++checked;
    }
    RecordProperty("checked", checked);
}

TEST(SectionNames, LongNamesFromTheStringTable) {
    // Symbol table at 0x400 with 2 symbols: the string table starts at 0x424.
    const auto bytes = TPeBuilder()
                           .Field32(12, 0x400)
                           .Field32(16, 2)
                           .Section("/4", 0x1000, 0x100, 0)
                           .Section(".text", 0x2000, 0x100, 0)
                           .Section("/17", 0x3000, 0x100, 0)
                           .Section("/999", 0x4000, 0x100, 0)
                           .Section("//AAAAAE", 0x5000, 0x100, 0)
                           .Words32At(0x424, {31})
                           .TextAt(0x428, ".debug_info")
                           .TextAt(0x435, ".debug_abbrev")
                           .FileSize(0x443)
                           .Build();
    const TMemorySource file(bytes);
    const TSectionNames names = ReadSectionNames(file, InspectImage(file));
    EXPECT_EQ(names.Names, (Names{".debug_info", ".text", ".debug_abbrev", "/999", ".debug_info"}));
    // "/999" lies past the table's end: kept as it stands and said so.
    EXPECT_EQ(names.Notes.Malformed.size(), 1u);

    // No symbol table at all: the names stay as the rows give them.
    const auto plain = TPeBuilder().Section("/4", 0x1000, 0x100, 0).Build();
    const TMemorySource plainFile(plain);
    const TSectionNames kept = ReadSectionNames(plainFile, InspectImage(plainFile));
    EXPECT_EQ(kept.Names, Names{"/4"});
    EXPECT_FALSE(kept.Notes.Clean());
}

TEST(FileKind, WhatTheHeadersSay) {
    struct TCase {
        std::uint16_t Subsystem, Characteristics, DllCharacteristics;
        bool ImportsKernel, Clr;
        std::string Text;
    };
    const std::vector<TCase> cases{
        {3, 0x0102, 0, false, false, "Executable"},
        {2, 0x2102, 0, false, false, "DLL"},
        {1, 0x0102, 0x2000, false, false, "Driver"},
        {1, 0x0102, 0, true, false, "Driver"},
        {1, 0x0102, 0, false, false, "Native program"},
        {10, 0x0102, 0, false, false, "EFI application"},
        {11, 0x2102, 0, false, false, "EFI boot service driver"},
        {12, 0x0102, 0, false, false, "EFI runtime driver"},
        {3, 0x0102, 0, false, true, "Executable (.NET assembly)"},
        {3, 0x2102, 0, false, true, "DLL (.NET assembly)"},
    };
    for (const TCase& c : cases) {
        TPeBuilder builder;
        builder.Field16(92, c.Subsystem)
            .Field16(22, c.Characteristics)
            .Field16(94, c.DllCharacteristics);
        const auto bytes = builder.Build();
        const TMemorySource file(bytes);
        EXPECT_EQ(FileKindText(ClassifyFile(InspectImage(file), c.ImportsKernel, c.Clr)), c.Text)
            << c.Subsystem << " " << c.Characteristics;
    }
    EXPECT_EQ(FileKindWord(TFileKind::Dll), "DLL");
    EXPECT_EQ(FileKindWord(TFileKind::Driver), "driver");
    EXPECT_EQ(FileKindWord(TFileKind::Executable), "");
    EXPECT_TRUE(IsKernelModule("NTOSKRNL.EXE"));
    EXPECT_FALSE(IsKernelModule("kernel32.dll"));
}

namespace {

// The overlay as the gathering describes it, with the file's directory array.
TOverlay OverlayOf(const std::vector<std::byte>& bytes, bool installer) {
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    return DescribeOverlay(file, report, TImageContext(file, report).Directories(), installer);
}

}  // namespace

TEST(FileKind, OverlayInWords) {
    // The section's raw data ends at 0xA00.
    struct TCase {
        std::uint32_t CertAt, CertSize, FileSize;
        bool Installer;
        TOverlayKind Kind;
        std::uint64_t NotCertificate;
    };
    const std::vector<TCase> cases{
        {0, 0, 0xA00, false, TOverlayKind::None, 0},
        {0xA00, 0x200, 0xC00, false, TOverlayKind::CertificateTable, 0},
        {0xA00, 0x100, 0xC00, false, TOverlayKind::AppendedData, 0x100},
        {0xA00, 0x100, 0xC00, true, TOverlayKind::InstallerPayload, 0x100},
        {0, 0, 0xC00, true, TOverlayKind::InstallerPayload, 0x200},
        {0, 0, 0xC00, false, TOverlayKind::AppendedData, 0x200},
    };
    for (const TCase& c : cases) {
        const auto bytes = TPeBuilder()
                               .DataSection()
                               .Directory(4, c.CertAt, c.CertSize)
                               .FileSize(c.FileSize)
                               .Build();
        const TOverlay overlay = OverlayOf(bytes, c.Installer);
        EXPECT_EQ(overlay.Kind, c.Kind) << c.CertSize << " " << c.FileSize;
        EXPECT_EQ(overlay.Unaccounted, c.NotCertificate);
    }
    // An unstripped image's symbols and strings (a 4-byte table of 8 bytes) are no payload.
    const auto symbols = TPeBuilder()
                             .DataSection()
                             .Field32(12, 0xA00)
                             .Field32(16, 2)
                             .Words32At(0xA24, {8})
                             .FileSize(0xA2C)
                             .Build();
    const TOverlay symbolOverlay = OverlayOf(symbols, false);
    EXPECT_EQ(symbolOverlay.Kind, TOverlayKind::SymbolTable);
    EXPECT_EQ(symbolOverlay.Range.Size, 0x2Cu);

    const auto bytes = TPeBuilder().DataSection().FileSize(0xC00).Build();
    EXPECT_EQ(OverlayText(OverlayOf(bytes, false)),
              "Data appended after the image (512 (0x200) bytes at 0xA00)");
    // A certificate entry past NumberOfRvaAndSizes is no certificate table: the signature's
    // reader does not take it either.
    const auto ignored = TPeBuilder()
                             .DataSection()
                             .Directory(4, 0xA00, 0x200)
                             .RvaAndSizes(4)
                             .FileSize(0xC00)
                             .Build();
    EXPECT_EQ(OverlayOf(ignored, false).Kind, TOverlayKind::AppendedData);
}

TEST(HeaderDump, EveryFieldInItsLayoutWithItsMeaning) {
    auto find = [](const std::vector<THeaderDumpRow>& rows, std::string_view name) {
        const auto it = std::find_if(rows.begin(), rows.end(),
                                     [&](const THeaderDumpRow& r) { return r.Name == name; });
        return it == rows.end() ? nullptr : &*it;
    };
    const auto bytes32 = TPeBuilder().Field16(94, 0x0140).Field32(88, 0x1234).Build();
    const TMemorySource file32(bytes32);
    const auto rows32 = DumpHeaders(file32, InspectImage(file32), 0x1234);
    // 19 DOS fields, 8 of the file header with its signature, 30 of the PE32 optional header.
    EXPECT_EQ(rows32.size(), 19u + 8u + 30u);
    ASSERT_TRUE(find(rows32, "BaseOfData"));
    EXPECT_EQ(find(rows32, "e_lfanew")->Value, 0x80u);
    EXPECT_EQ(find(rows32, "Machine")->Meaning, "i386");
    EXPECT_EQ(find(rows32, "Machine")->Offset, 0x84u);
    EXPECT_EQ(find(rows32, "CheckSum")->Meaning, "matches the file's");
    EXPECT_EQ(find(rows32, "CheckSum")->Offset, 0x80u + 88u);
    EXPECT_EQ(find(rows32, "DllCharacteristics")->Meaning,
              "ASLR on, DEP on, CFG off; DYNAMIC_BASE, NX_COMPAT");

    const auto bytes64 = TPeBuilder().Pe32Plus().Field64(48, 0x140000000).Build();
    const TMemorySource file64(bytes64);
    const auto rows64 = DumpHeaders(file64, InspectImage(file64), 0x9999);
    EXPECT_EQ(rows64.size(), 19u + 8u + 29u);
    EXPECT_FALSE(find(rows64, "BaseOfData"));
    EXPECT_EQ(find(rows64, "ImageBase")->Value, 0x140000000u);
    EXPECT_EQ(find(rows64, "ImageBase")->Width, 8u);
    EXPECT_EQ(find(rows64, "Magic")->Meaning, "PE32+");
    EXPECT_EQ(find(rows64, "NumberOfRvaAndSizes")->Offset, 0x80u + 132u);
    EXPECT_EQ(find(rows64, "CheckSum")->Meaning, "not set; the file's is 0x9999");
}

TEST(HeaderDump, AllSixteenDirectoriesWithTheirPlaces) {
    const auto bytes = TPeBuilder()
                           .DataSection()
                           .Directory(1, 0x1100, 0x28)   // in .data
                           .Directory(4, 0x900, 0x400)   // a file offset past the end
                           .Directory(6, 0x9000, 0x1C)   // in no section
                           .Directory(12, 0x1000, 0x10)  // past the count below
                           .RvaAndSizes(11)
                           .Build();
    const TMemorySource file(bytes);
    const auto rows = DumpDirectories(file, InspectImage(file));
    EXPECT_EQ(DirectoryName(rows[10].Entry), "Load configuration");
    EXPECT_EQ(rows[1].Section, 0u);
    EXPECT_FALSE(rows[1].OutsideFile);
    EXPECT_FALSE(rows[1].BeyondCount);
    EXPECT_FALSE(rows[4].Section);
    EXPECT_TRUE(rows[4].OutsideFile);
    EXPECT_TRUE(rows[6].OutsideFile);
    EXPECT_TRUE(rows[12].BeyondCount);
    EXPECT_EQ(rows[12].Address, 0x1000u);
    EXPECT_TRUE(rows[15].InFile);
}
