// Structural detections: every committed sample against what it must be reported as
// (EXPECTED.tsv), hand-made fixtures for the edges, and the shared corpus of hand-made files,
// where nothing may claim a toolchain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "inspection/detections/Detections.h"
#include "inspection/image/ImageReport.h"
#include "inspection/image/RichHeader.h"
#include "inspection/image/RichProducts.h"
#include "inspection/io/FileSource.h"
#include "tests/support/PeBuilder.h"
#include "tests/support/TestFiles.h"

namespace tarsik {
namespace {

using test::TPeBuilder;

const std::filesystem::path SamplesDir = TARSIK_SAMPLES_DIR;

std::vector<TDetection> DetectBytes(const std::vector<std::byte>& bytes) {
    const TMemorySource source(bytes);
    return Detect(source, InspectImage(source));
}

std::string Describe(const std::vector<TDetection>& found) {
    std::string text;
    for (const TDetection& d : found)
        text += "\n  " + std::string(KindName(d.Kind)) + " | " + d.Name + " | " +
                d.Version.value_or("-") + " | " + d.Evidence;
    return text.empty() ? " none" : text;
}

const TDetection* Find(const std::vector<TDetection>& found, std::string_view name) {
    const auto it = std::find_if(found.begin(), found.end(),
                                 [&](const TDetection& d) { return d.Name == name; });
    return it == found.end() ? nullptr : &*it;
}

std::vector<std::uint8_t> Text(std::string_view text) { return {text.begin(), text.end()}; }

// A loader-true image: page-sized sections, 512-byte file alignment, headers in the first 0x200.
TPeBuilder Image() {
    TPeBuilder image;
    image.Field32(52, 0x400000)
        .Field32(56, 0x1000)
        .Field32(60, 0x200)
        .Field32(80, 0x10000)
        .Field32(84, 0x200);
    return image;
}

constexpr std::uint32_t Code = 0x60000020;      // code, execute, read
constexpr std::uint32_t ReadOnly = 0x40000040;  // initialized data, read
constexpr std::uint32_t Writable = 0xC0000040;  // initialized data, read, write

// --- the committed samples ----------------------------------------------------------------

struct TExpected {
    std::string File, Family, Kind, Version;
};

std::vector<TExpected> ExpectedRows() {
    std::ifstream in(SamplesDir / "EXPECTED.tsv", std::ios::binary);
    std::vector<TExpected> rows;
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        if (fields.size() >= 5) rows.push_back({fields[0], fields[2], fields[3], fields[4]});
    }
    return rows;
}

TEST(Detections, EverySampleIsReportedWithItsFamilyKindAndVersion) {
    const std::vector<TExpected> rows = ExpectedRows();
    ASSERT_GE(rows.size(), 36u);
    for (const TExpected& row : rows) {
        const auto found = DetectBytes(test::ReadWholeFile(SamplesDir / row.File));
        const bool present = std::any_of(found.begin(), found.end(), [&](const TDetection& d) {
            return d.Name == row.Family && KindName(d.Kind) == row.Kind &&
                   d.Version.value_or("-") == row.Version && !d.Evidence.empty();
        });
        EXPECT_TRUE(present) << row.File << ": no " << row.Kind << " " << row.Family << " "
                             << row.Version << "; found:" << Describe(found);
        // And nothing the table does not list for the file: no detection fires on a sample it
        // does not fit.
        for (const TDetection& d : found) {
            const bool listed = std::any_of(rows.begin(), rows.end(), [&](const TExpected& r) {
                return r.File == row.File && r.Family == d.Name && r.Kind == KindName(d.Kind) &&
                       r.Version == d.Version.value_or("-");
            });
            EXPECT_TRUE(listed) << row.File << ": also " << KindName(d.Kind) << " " << d.Name;
        }
    }
}

TEST(Detections, NoSampleIsCalledPackedAndTheLtoRustLibraryIsNotCalledRust) {
    for (const auto& file : test::FilesIn(SamplesDir)) {
        if (file.extension() == ".tsv") continue;
        const auto found = DetectBytes(test::ReadWholeFile(file));
        EXPECT_EQ(Find(found, "unknown"), nullptr) << file << Describe(found);
        if (file.filename() == "rust-x86-64-dll.dll") {
            EXPECT_EQ(Find(found, "Rust"), nullptr);
        }
        if (file.filename().string().starts_with("clang")) {
            EXPECT_EQ(Find(found, "MinGW-w64 GCC"), nullptr) << file << Describe(found);
        }
    }
}

// --- the shared corpus ----------------------------------------------------------------------

// Hand-made files show no toolchain. What may be said of them: that the entry point sits where
// packers put it (these files do that on purpose), and what the few that were compiled, or are
// real assemblies, record of themselves (a Rich header, a .NET runtime header).
TEST(Detections, NoCorpusFileIsGivenAToolchainItDoesNotShow) {
    const auto dir = test::CorpusDir();
    if (!dir) GTEST_SKIP() << "the shared corpus is not there";
    const std::set<std::pair<std::string, std::string>> allowed = {
        {"compiled.exe", "Microsoft LINK"},
        {"exe2pe.exe", "Microsoft LINK"},
        {"standard.exe", "Microsoft LINK"},
        {"dotnet20.exe", ".NET"},
        {"tinynet.exe", ".NET"},
    };
    for (const auto& file : test::FilesIn(*dir)) {
        const auto found = DetectBytes(test::ReadWholeFile(file));
        for (const TDetection& d : found) {
            const bool packerSign =
                d.Kind == TDetectionKind::Packer && d.Name == "unknown" &&
                (d.Evidence.find("outside every section") != std::string::npos ||
                 d.Evidence.find("writable section") != std::string::npos ||
                 d.Evidence.find("has entropy") != std::string::npos);
            const bool shown = allowed.contains({file.filename().string(), d.Name});
            EXPECT_TRUE(packerSign || shown) << file.filename() << Describe(found);
        }
    }
}

// --- hand-made fixtures ------------------------------------------------------------------------

TEST(Detections, NothingForFilesThatAreNoImage) {
    EXPECT_TRUE(DetectBytes({}).empty());
    EXPECT_TRUE(DetectBytes(TPeBuilder::DosProgram()).empty());
    EXPECT_TRUE(DetectBytes(Image()
                                .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
                                .EntryPoint(0x1000)
                                .FileSize(0x400)
                                .Build())
                    .empty());
}

TEST(Detections, WineMarksItsModules) {
    const auto found = DetectBytes(TPeBuilder().BytesAt(0x40, Text("Wine builtin DLL")).Build());
    ASSERT_NE(Find(found, "Wine builtin module"), nullptr) << Describe(found);
    EXPECT_NE(Find(found, "Wine builtin module")->Evidence.find("0x40"), std::string::npos);
}

TEST(Detections, PackerSignsSayWhichFired) {
    struct TCase {
        const char* Why;
        std::uint32_t Entry, Flags;
        bool Random;
        const char* Evidence;
    };
    const TCase cases[] = {
        {"outside", 0x8000, Code, false, "outside every section"},
        {"writable", 0x1000, Code | Writable, false, "writable section \".text\""},
        {"entropy", 0x1000, Code, true, "has entropy 7."},
        {"library without entry point", 0, Writable, true, nullptr},
    };
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(0x4000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    for (const TCase& c : cases) {
        TPeBuilder image = Image();
        image.Section(".text", 0x1000, 0x4000, 0x200, 0x4000, c.Flags).EntryPoint(c.Entry);
        if (c.Random) image.BytesAt(0x200, noise);
        image.FileSize(0x4200);
        const auto found = DetectBytes(image.Build());
        const TDetection* packer = Find(found, "unknown");
        if (!c.Evidence) {
            EXPECT_EQ(packer, nullptr) << c.Why << Describe(found);
            continue;
        }
        ASSERT_NE(packer, nullptr) << c.Why;
        EXPECT_EQ(packer->Kind, TDetectionKind::Packer);
        EXPECT_NE(packer->Evidence.find(c.Evidence), std::string::npos) << c.Why << Describe(found);
    }
}

// Go's build information: inline (go1.18 on), by pointer (before), and cut by the file's end.
TEST(Detections, GoBuildInformation) {
    const std::vector<std::uint8_t> buildId = Text("\xff Go build ID: \"abc/def\"\n \xff");
    auto goImage = [&] {
        TPeBuilder image = Image();
        image.Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
            .Section(".data", 0x2000, 0x200, 0x400, 0x200, Writable)
            .EntryPoint(0x1000)
            .BytesAt(0x200, buildId);
        return image;
    };
    std::vector<std::uint8_t> inlineBlock = Text("\xff Go buildinf:");
    inlineBlock.insert(inlineBlock.end(), {8, 2});
    inlineBlock.resize(32, 0);
    inlineBlock.push_back(8);
    for (const char c : std::string_view("go1.21.4")) inlineBlock.push_back(std::uint8_t(c));
    {
        const auto found =
            DetectBytes(goImage().BytesAt(0x400, inlineBlock).FileSize(0x600).Build());
        const TDetection* go = Find(found, "Go");
        ASSERT_NE(go, nullptr) << Describe(found);
        EXPECT_EQ(go->Version, "go1.21.4");
        EXPECT_NE(go->Evidence.find("build information at 0x400"), std::string::npos);
    }
    {
        // The block's version runs past the end of the file: Go, but no version.
        const auto found =
            DetectBytes(goImage().BytesAt(0x400, inlineBlock).FileSize(0x400 + 36).Build());
        const TDetection* go = Find(found, "Go");
        ASSERT_NE(go, nullptr) << Describe(found);
        EXPECT_EQ(go->Version, std::nullopt);
        EXPECT_NE(go->Evidence.find("cut short"), std::string::npos) << go->Evidence;
    }
    {
        // Before go1.18: a pointer (a virtual address) to a string header, then to the text.
        std::vector<std::uint8_t> block = Text("\xff Go buildinf:");
        block.insert(block.end(), {4, 0});
        for (const std::uint32_t word : {0x402040u, 0u, 0u, 0u, 0x402050u, 7u, 0u, 0u})
            for (int i = 0; i < 4; ++i) block.push_back(std::uint8_t(word >> (8 * i)));
        for (const char c : std::string_view("go1.16.3")) block.push_back(std::uint8_t(c));
        // The header at 0x2040 (file 0x440): data 0x402050, length 8.
        std::vector<std::uint8_t> header = {0x50, 0x20, 0x40, 0x00, 8, 0, 0, 0};
        std::vector<std::uint8_t> text = Text("go1.16.3");
        const auto found = DetectBytes(goImage()
                                           .BytesAt(0x400, block)
                                           .BytesAt(0x440, header)
                                           .BytesAt(0x450, text)
                                           .FileSize(0x600)
                                           .Build());
        const TDetection* go = Find(found, "Go");
        ASSERT_NE(go, nullptr) << Describe(found);
        EXPECT_EQ(go->Version, "go1.16.3");
    }
    {
        // Only the build ID, and a function table of a later release in .rdata.
        const auto found = DetectBytes(goImage()
                                           .Section(".rdata", 0x3000, 0x200, 0x600, 0x200, ReadOnly)
                                           .BytesAt(0x640, {0xF1, 0xFF, 0xFF, 0xFF, 0, 0, 1, 8})
                                           .FileSize(0x800)
                                           .Build());
        const TDetection* go = Find(found, "Go");
        ASSERT_NE(go, nullptr) << Describe(found);
        EXPECT_EQ(go->Version, std::nullopt);
        EXPECT_NE(go->Evidence.find("go1.20 and later"), std::string::npos) << go->Evidence;
    }
}

TEST(Detections, SbatComponentsWithTheirVersionsAlsoWithoutALastLineEnd) {
    const std::string sbat =
        "sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md\n"
        "grub,3,Free Software Foundation,grub,2.06,https://www.gnu.org/software/grub/\n"
        "grub.debian,4,Debian,grub2,2.06-13+deb12u1,https://tracker.debian.org/pkg/grub2";
    const auto found = DetectBytes(
        Image()
            .Field16(92, 10)
            .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
            .Section(".sbat", 0x2000, std::uint32_t(sbat.size()), 0x400, 0x200, ReadOnly)
            .EntryPoint(0x1000)
            .BytesAt(0x400, Text(sbat))
            .FileSize(0x600)
            .Build());
    ASSERT_NE(Find(found, "EFI application"), nullptr) << Describe(found);
    ASSERT_NE(Find(found, "GRUB"), nullptr) << Describe(found);
    EXPECT_EQ(Find(found, "GRUB")->Version, "2.06");
    ASSERT_NE(Find(found, "GRUB (Debian)"), nullptr) << Describe(found);
    EXPECT_EQ(Find(found, "GRUB (Debian)")->Version, "2.06-13+deb12u1");
    EXPECT_EQ(Find(found, "sbat"), nullptr);
    EXPECT_EQ(Find(found, "gnu-efi"), nullptr);
}

TEST(Detections, LinuxEfiStubAndUnifiedKernelImage) {
    const std::string version = "6.1.0-13-amd64 (debian-kernel@lists.debian.org) #1 SMP";
    const auto found = DetectBytes(Image()
                                       .Field16(92, 10)
                                       .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
                                       .Section(".osrel", 0x2000, 0x10, 0x400, 0x200, ReadOnly)
                                       .Section(".uname", 0x3000, 14, 0x600, 0x200, ReadOnly)
                                       .Section(".linux", 0x4000, 0x200, 0x800, 0x200, ReadOnly)
                                       .EntryPoint(0x1000)
                                       .BytesAt(0x202, Text("HdrS"))
                                       .BytesAt(0x20E, {0x00, 0x01})
                                       .BytesAt(0x300, Text(version))
                                       .BytesAt(0x400, Text("ID=debian\n"))
                                       .BytesAt(0x600, Text("6.1.0-13-amd64"))
                                       .FileSize(0xA00)
                                       .Build());
    const TDetection* stub = Find(found, "Linux kernel EFI stub");
    ASSERT_NE(stub, nullptr) << Describe(found);
    EXPECT_EQ(stub->Version, "6.1.0-13-amd64");
    const TDetection* uki = Find(found, "systemd unified kernel image");
    ASSERT_NE(uki, nullptr) << Describe(found);
    EXPECT_EQ(uki->Version, "6.1.0-13-amd64");
}

// An overlay must hold the whole NSIS header to be taken for installer data.
TEST(Detections, NsisHeaderAfterTheImage) {
    std::vector<std::uint8_t> header = {0, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE};
    for (const char c : std::string_view("NullsoftInst")) header.push_back(std::uint8_t(c));
    header.resize(28, 0x11);
    for (const std::size_t size : {std::size_t{28}, std::size_t{27}, std::size_t{8}}) {
        const auto found =
            DetectBytes(Image()
                            .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
                            .EntryPoint(0x1000)
                            .BytesAt(0x400, std::vector<std::uint8_t>(header.begin(),
                                                                      header.begin() + long(size)))
                            .FileSize(0x400 + size)
                            .Build());
        const TDetection* nsis = Find(found, "NSIS");
        if (size < 28) {
            EXPECT_EQ(nsis, nullptr) << size << Describe(found);
        } else {
            ASSERT_NE(nsis, nullptr) << Describe(found);
            EXPECT_EQ(nsis->Kind, TDetectionKind::Installer);
            EXPECT_EQ(nsis->Version, std::nullopt);
        }
    }
}

// A resource tree with one leaf: type id, then a name (an id or a text), one language, the data.
std::vector<std::uint8_t> ResourceTree(std::uint32_t rva, std::uint32_t type,
                                       std::variant<std::uint32_t, std::string> name,
                                       const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> tree(0x80, 0);
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        tree[at] = std::uint8_t(v);
        tree[at + 1] = std::uint8_t(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) tree[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    put16(14, 1);  // root: one id entry
    put32(16, type);
    put32(20, 0x80000000 | 0x18);
    const bool named = std::holds_alternative<std::string>(name);
    put16(0x18 + (named ? 12 : 14), 1);
    put32(0x28, named ? 0x80000000 | 0x60 : std::get<std::uint32_t>(name));
    put32(0x2C, 0x80000000 | 0x30);
    put16(0x30 + 14, 1);  // languages
    put32(0x40, 0x409);
    put32(0x44, 0x48);         // the data entry
    put32(0x48, rva + 0x100);  // data's RVA
    put32(0x4C, std::uint32_t(data.size()));
    if (named) {
        const std::string& text = std::get<std::string>(name);
        put16(0x60, std::uint32_t(text.size()));
        for (std::size_t i = 0; i < text.size(); ++i) tree[0x62 + 2 * i] = std::uint8_t(text[i]);
    }
    tree.resize(0x100, 0);
    tree.insert(tree.end(), data.begin(), data.end());
    return tree;
}

TEST(Detections, InnoSetupLoaderAndSetupData) {
    std::vector<std::uint8_t> table = Text("rDlPtS\xcd\xe6\xd7\x7b\x0b\x2a");
    table.resize(32, 0);
    for (const std::uint32_t offset0 : {0x800u})
        for (int i = 0; i < 4; ++i) table.push_back(std::uint8_t(offset0 >> (8 * i)));
    const std::vector<std::uint8_t> setupData = Text("Inno Setup Setup Data (6.2.2) (u)");
    // The newer loader: its table in RCDATA 11111.
    const auto fromResource =
        DetectBytes(Image()
                        .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
                        .Section(".rsrc", 0x2000, 0x200, 0x400, 0x200, ReadOnly)
                        .Directory(2, 0x2000, 0x200)
                        .EntryPoint(0x1000)
                        .BytesAt(0x400, ResourceTree(0x2000, 10, 11111u, table))
                        .BytesAt(0x800, setupData)
                        .FileSize(0x900)
                        .Build());
    const TDetection* inno = Find(fromResource, "Inno Setup");
    ASSERT_NE(inno, nullptr) << Describe(fromResource);
    EXPECT_EQ(inno->Version, "6.2.2");
    // The older one: "Inno" at 0x30 and the table's offset after it; here no setup data follows.
    const auto fromHeader = DetectBytes(Image()
                                            .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
                                            .EntryPoint(0x1000)
                                            .BytesAt(0x30, {'I', 'n', 'n', 'o', 0x00, 0x04, 0, 0})
                                            .BytesAt(0x400, table)
                                            .FileSize(0x440)
                                            .Build());
    inno = Find(fromHeader, "Inno Setup");
    ASSERT_NE(inno, nullptr) << Describe(fromHeader);
    EXPECT_EQ(inno->Version, std::nullopt);
}

TEST(Detections, DelphiNeedsItsSectionsAndOneMoreMark) {
    const std::vector<std::uint8_t> tobject = Text("\x07TObject");
    auto delphi = [&](bool withMark) {
        TPeBuilder image = Image();
        image.Section("CODE", 0x1000, 0x200, 0x200, 0x200, Code)
            .Section("DATA", 0x2000, 0x200, 0x400, 0x200, Writable)
            .Section(".rsrc", 0x3000, 0x200, 0x600, 0x200, ReadOnly)
            .Directory(2, 0x3000, 0x200)
            .EntryPoint(0x1000)
            .BytesAt(0x600, ResourceTree(0x3000, 10, std::string("DVCLAL"), {1, 2, 3, 4}))
            .FileSize(0x800);
        if (withMark) image.BytesAt(0x220, tobject);
        return DetectBytes(image.Build());
    };
    const auto found = delphi(true);
    const TDetection* compiler = Find(found, "Delphi");
    ASSERT_NE(compiler, nullptr) << Describe(found);
    EXPECT_NE(compiler->Evidence.find("DVCLAL"), std::string::npos) << compiler->Evidence;
    EXPECT_NE(compiler->Evidence.find("TObject"), std::string::npos) << compiler->Evidence;
    // The section names alone say nothing.
    const auto plain = DetectBytes(Image()
                                       .Section("CODE", 0x1000, 0x200, 0x200, 0x200, Code)
                                       .Section("DATA", 0x2000, 0x200, 0x400, 0x200, Writable)
                                       .EntryPoint(0x1000)
                                       .FileSize(0x600)
                                       .Build());
    EXPECT_EQ(Find(plain, "Delphi"), nullptr) << Describe(plain);
}

// The runtime header read through the address map: wholly in the file, or no assembly at all.
TEST(Detections, DotNetRuntimeHeaderInsideTheFileOnly) {
    std::vector<std::uint8_t> header(72, 0);
    header[0] = 72;
    header[4] = 2;
    header[6] = 5;
    header[8] = 0x60;  // metadata at 0x1060
    header[9] = 0x10;
    header[16] = 1;  // IL only
    std::vector<std::uint8_t> root = {'B', 'S', 'J', 'B', 1, 0, 1, 0, 0, 0, 0, 0, 12, 0, 0, 0};
    for (const char c : std::string_view("v4.0.30319\0\0", 12)) root.push_back(std::uint8_t(c));
    auto assembly = [&](std::uint32_t clrRva, std::size_t fileSize) {
        return DetectBytes(Image()
                               .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
                               .Directory(14, clrRva, 72)
                               .EntryPoint(0x1000)
                               .BytesAt(0x200, header)
                               .BytesAt(0x260, root)
                               .FileSize(fileSize)
                               .Build());
    };
    const auto whole = assembly(0x1000, 0x400);
    ASSERT_NE(Find(whole, ".NET"), nullptr) << Describe(whole);
    EXPECT_EQ(Find(whole, ".NET")->Version, "v4.0.30319");
    EXPECT_NE(Find(whole, ".NET")->Evidence.find("IL only"), std::string::npos);
    // The metadata root's version runs past the end of the file: no version.
    const auto cut = assembly(0x1000, 0x260 + 20);
    ASSERT_NE(Find(cut, ".NET"), nullptr) << Describe(cut);
    EXPECT_EQ(Find(cut, ".NET")->Version, std::nullopt);
    // The header itself lies past the end of the file, or past the section.
    EXPECT_EQ(Find(assembly(0x1000, 0x230), ".NET"), nullptr);
    EXPECT_EQ(Find(assembly(0x11F0, 0x400), ".NET"), nullptr);
}

// GCC's texts name the compiler, except the dated snapshot that built the run-time's own objects.
TEST(Detections, GccVersionFromItsTexts) {
    const struct {
        const char* Text;
        std::optional<std::string> Version;
    } cases[] = {
        {"GCC: (GNU) 12-posix", "12-posix"},
        {"GCC: (Rev2, Built by MSYS2 project) 13.2.0", "13.2.0"},
        {"GCC: (GNU) 12 20220819", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = DetectBytes(Image()
                                           .Field8(26, 2)
                                           .Field8(27, 40)
                                           .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
                                           .Section(".rdata", 0x2000, 0x200, 0x400, 0x200, ReadOnly)
                                           .EntryPoint(0x1000)
                                           .BytesAt(0x420, Text(c.Text))
                                           .FileSize(0x600)
                                           .Build());
        const TDetection* gcc = Find(found, "MinGW-w64 GCC");
        EXPECT_EQ(gcc ? gcc->Version : std::nullopt, c.Version) << c.Text << Describe(found);
        EXPECT_EQ(c.Version.has_value(), gcc != nullptr) << c.Text << Describe(found);
        ASSERT_NE(Find(found, "GNU ld"), nullptr) << c.Text << Describe(found);
        EXPECT_EQ(Find(found, "GNU ld")->Version, "2.40");
    }
}

// A Rich header before the PE header: "DanS", three padding dwords, two entries, "Rich" and the
// key, every dword before "Rich" XORed with it.
std::vector<std::byte> WithRichHeader(std::uint32_t lfanew, bool withKey, int keyOffset) {
    const std::vector<TRichEntry> entries = {{0x0105, 30133, 12}, {0x0102, 30133, 1}};
    TPeBuilder image = Image();
    image.Lfanew(std::int32_t(lfanew))
        .Section(".text", 0x1000, 0x200, 0x400, 0x200, Code)
        .EntryPoint(0x1000)
        .FileSize(0x600);
    std::vector<std::byte> bytes = image.Build();
    const std::uint32_t key =
        RichChecksum(bytes, 0x80, entries) + static_cast<std::uint32_t>(keyOffset);
    std::vector<std::uint32_t> dwords = {0x536E6144 ^ key, key, key, key};
    for (const TRichEntry& e : entries) {
        dwords.push_back((std::uint32_t{e.ProductId} << 16 | e.Build) ^ key);
        dwords.push_back(e.Count ^ key);
    }
    dwords.push_back(0x68636952);  // "Rich"
    if (withKey) dwords.push_back(key);
    for (std::size_t i = 0; i < dwords.size(); ++i)
        for (std::size_t b = 0; b < 4; ++b)
            bytes[0x80 + 4 * i + b] = std::byte(dwords[i] >> (8 * b));
    return bytes;
}

TEST(Detections, VisualCppAndLinkFromTheRichHeader) {
    ASSERT_EQ(RichProductOf(0x0102, 30133).Tool, TRichTool::Linker);
    ASSERT_EQ(RichProductOf(0x0105, 30133).Tool, TRichTool::CppCompiler);
    const auto whole = DetectBytes(WithRichHeader(0x100, true, 0));
    const TDetection* compiler = Find(whole, "Microsoft Visual C++");
    const TDetection* linker = Find(whole, "Microsoft LINK");
    ASSERT_NE(compiler, nullptr) << Describe(whole);
    ASSERT_NE(linker, nullptr) << Describe(whole);
    EXPECT_EQ(compiler->Version, "Visual Studio 2019 16.11");
    EXPECT_EQ(linker->Kind, TDetectionKind::Linker);
    EXPECT_EQ(compiler->Evidence.find("not its checksum"), std::string::npos) << compiler->Evidence;
    // An altered header still names its tools, and says that its checksum is off.
    const auto altered = DetectBytes(WithRichHeader(0x100, true, 1));
    ASSERT_NE(Find(altered, "Microsoft LINK"), nullptr) << Describe(altered);
    EXPECT_NE(Find(altered, "Microsoft LINK")->Evidence.find("not its checksum"),
              std::string::npos);
    // Cut short: the PE header follows "Rich" at once, leaving no key to decode with.
    const auto cut = DetectBytes(WithRichHeader(0xA4, false, 0));
    EXPECT_EQ(Find(cut, "Microsoft LINK"), nullptr) << Describe(cut);
    EXPECT_EQ(Find(cut, "Microsoft Visual C++"), nullptr) << Describe(cut);
}

// --- installers, bundlers, packers and protectors from their marks ---------------------------

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// One hand-made image per tool: the mark its tool writes and nothing else, and the one finding
// that must come of it; no other tool may be named.
TEST(Detections, EachWrapperFromItsOwnMarkAndNoOther) {
    using namespace std::literals;
    struct TCase {
        const char* Name;
        TDetectionKind Kind;
        std::optional<std::string> Version;
        const char* Evidence;
        std::vector<std::byte> File;
    };
    auto withSection = [](const std::string& name, std::uint32_t flags = ReadOnly) {
        return Image()
            .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
            .Section(name, 0x2000, 0x200, 0x400, 0x200, flags)
            .EntryPoint(0x1000)
            .FileSize(0x600)
            .Build();
    };
    auto withOverlay = [](std::string_view data) {
        return Image()
            .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
            .EntryPoint(0x1000)
            .BytesAt(0x400, Bytes(data))
            .FileSize(0x400 + data.size())
            .Build();
    };
    auto withResource = [](const std::string& name, std::string_view data) {
        return Image()
            .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
            .Section(".rsrc", 0x2000, 0x200, 0x400, 0x200, ReadOnly)
            .Directory(2, 0x2000, 0x200)
            .EntryPoint(0x1000)
            .BytesAt(0x400, ResourceTree(0x2000, 10, name, Bytes(data)))
            .FileSize(0x600)
            .Build();
    };
    std::string cookie = "MEI\x0c\x0b\x0a\x0b\x0e"s;
    cookie += std::string("\0\0\x10\0\0\0\x0f\0\0\0\0\x40\0\0\x01\x38"sv);  // length, toc, 312
    cookie += "python312.dll";
    cookie.resize(8 + 16 + 64, '\0');
    std::string utf16Log;
    for (const char c : "SquirrelSetup.log"sv) utf16Log += {c, '\0'};

    const TCase cases[] = {
        {"UPX", TDetectionKind::Packer, "4.24", "\"UPX!\" at 0x1F0 after version 4.24",
         Image()
             .Section("UPX0", 0x1000, 0x4000, 0x200, 0, Writable | Code)
             .Section("UPX1", 0x5000, 0x200, 0x200, 0x200, Writable | Code)
             .EntryPoint(0x5000)
             .BytesAt(0x1EB, Bytes("4.24\0UPX!"sv))
             .FileSize(0x400)
             .Build()},
        {"MPRESS", TDetectionKind::Packer, std::nullopt, "section \".MPRESS1\"",
         withSection(".MPRESS1")},
        {"ASPack", TDetectionKind::Packer, std::nullopt, "section \".aspack\"",
         withSection(".aspack")},
        {"PECompact", TDetectionKind::Packer, std::nullopt, "section \"PEC2TO\"",
         withSection("PEC2TO")},
        {"Petite", TDetectionKind::Packer, std::nullopt, "section \".petite\"",
         withSection(".petite")},
        {"Themida", TDetectionKind::Protector, std::nullopt, "section \".themida\"",
         withSection(".themida")},
        {"WinLicense", TDetectionKind::Protector, std::nullopt, "section \".winlice\"",
         withSection(".winlice")},
        {"VMProtect", TDetectionKind::Protector, std::nullopt, "section \".vmp0\"",
         withSection(".vmp0")},
        {"Enigma Protector", TDetectionKind::Protector, std::nullopt, "section \".enigma1\"",
         withSection(".enigma1")},
        {"WiX Burn", TDetectionKind::Installer, std::nullopt, "section \".wixburn\"",
         withSection(".wixburn")},
        {"Bun", TDetectionKind::Bundler, std::nullopt, "section \".bun\"", withSection(".bun")},
        {"7-Zip SFX", TDetectionKind::Installer, std::nullopt, "7z archive signature",
         withOverlay("7z\xBC\xAF\x27\x1C\x00\x04"sv)},
        {"RAR SFX", TDetectionKind::Installer, std::nullopt, "RAR 5 archive signature",
         withOverlay("Rar!\x1A\x07\x01\x00"sv)},
        {"RAR SFX", TDetectionKind::Installer, std::nullopt, "RAR archive signature (",
         withOverlay("Rar!\x1A\x07\x00\xCF"sv)},
        {"InstallShield", TDetectionKind::Installer, std::nullopt, "\"InstallShield\"",
         withOverlay("InstallShield\0\x07"sv)},
        {"PyInstaller", TDetectionKind::Bundler, std::nullopt,
         "cookie (\"MEI\\x0C\\x0B\\x0A\\x0B\\x0E\") after the image at 0x410, for Python 3.12 "
         "(python312.dll)",
         withOverlay(std::string(16, 'z') + cookie)},
        {"Node.js single executable application", TDetectionKind::Bundler, std::nullopt,
         "RCDATA resource \"NODE_SEA_BLOB\"", withResource("NODE_SEA_BLOB", "blob")},
        {"AutoIt", TDetectionKind::Bundler, std::nullopt, "with \"AU3!EA06\"",
         withResource("SCRIPT",
                      "\xA3\x48\x4B\xBE\x98\x6C\x4A\xA9\x99\x4C\x53\x0A\x86\xD6\x48\x7D"
                      "AU3!EA06"sv)},
        {"Electron", TDetectionKind::Runtime, std::nullopt,
         "sentinel \"dL7pKGdnNz796PbbjQWNKmHXBZaB9tsX\" in .data at 0x440, wire version 1, 9 fuses",
         Image()
             .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
             .Section(".data", 0x2000, 0x200, 0x400, 0x200, Writable)
             .EntryPoint(0x1000)
             .BytesAt(0x440, Bytes("dL7pKGdnNz796PbbjQWNKmHXBZaB9tsX\x01\x09"
                                   "101010101"sv))
             .FileSize(0x600)
             .Build()},
        {"Deno", TDetectionKind::Bundler, std::nullopt, "RCDATA resource \"D3N0L4ND\"",
         withResource("d3n0l4nd", "eszip")},
        {"Deno", TDetectionKind::Bundler, std::nullopt,
         "the trailer's magic \"d3n0l4nd\" after the image at 0x410",
         withOverlay(std::string(16, 'z') + "d3n0l4nd" + std::string(16, '\0'))},
        {"pkg", TDetectionKind::Bundler, "5.8.1",
         "entry point \"C:\\snapshot\\app\\index.js\" at 0x49C; "
         "\"process.versions.pkg = '5.8.1'\" at 0x456",
         withOverlay(
             "(function(process, require, console, EXECPATH_FD, PAYLOAD_POSITION, "
             "PAYLOAD_SIZE) {\n  process.versions.pkg = '5.8.1';\n})(function (exports) "
             "{\n},\n{\"a\":1}\n,\n\"C:\\snapshot\\app\\index.js\"\n,\n{}\n,\n{}\n,\n0\n);\n})"sv)},
        {"Squirrel", TDetectionKind::Installer, std::nullopt, "\"SquirrelSetup.log\" (UTF-16)",
         Image()
             .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
             .Section(".rdata", 0x2000, 0x200, 0x400, 0x200, ReadOnly)
             .EntryPoint(0x1000)
             .BytesAt(0x480, Bytes(utf16Log))
             .FileSize(0x600)
             .Build()},
    };
    for (const TCase& c : cases) {
        const auto found = DetectBytes(c.File);
        const TDetection* d = Find(found, c.Name);
        ASSERT_NE(d, nullptr) << c.Name << Describe(found);
        EXPECT_EQ(d->Kind, c.Kind) << c.Name;
        EXPECT_EQ(d->Version, c.Version) << c.Name;
        EXPECT_NE(d->Evidence.find(c.Evidence), std::string::npos) << c.Name << Describe(found);
        for (const TDetection& other : found)
            EXPECT_TRUE(other.Name == c.Name || other.Name == "unknown")
                << c.Name << " also reads as " << other.Name;
    }
    // A mark out of its place names nothing: the archive signature inside the image, the cookie
    // cut short, a section name differing in case.
    for (const auto& file :
         {Image()
              .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
              .EntryPoint(0x1000)
              .BytesAt(0x300, Bytes("7z\xBC\xAF\x27\x1CRar!\x1A\x07\x00"sv))
              .FileSize(0x400)
              .Build(),
          withOverlay(cookie.substr(0, 40)), withSection("upx0"), withSection(".VMP0"),
          // Deno's magic with no places after it; pkg's close without a snapshot entry point.
          withOverlay(std::string(16, 'z') + "d3n0l4nd"),
          withOverlay("\n,\n\"C:\\app\\index.js\"\n,\n{}\n,\n{}\n,\n0\n);\n})"sv)}) {
        const auto found = DetectBytes(file);
        for (const TDetection& d : found) EXPECT_EQ(d.Name, "unknown") << Describe(found);
    }
}

// A bundle's release is its run-time stub's, from the version resource (the reader's result)
// when that still names the run-time; an app's own name there says nothing of it.
TEST(Detections, BundleReleaseFromTheRunTimesVersionResource) {
    using namespace std::literals;
    auto detect = [](const std::vector<std::byte>& bytes, std::string_view product) {
        const TMemorySource source(bytes);
        TRead<TVersionInfo> info{TVersionInfo{}};
        info->Strings = {{"040904b0", "ProductName", std::string(product)},
                         {"040904b0", "ProductVersion", "1.4.5"}};
        TReaderResults readers;
        readers.VersionInfo = &info;
        return Detect(source, InspectImage(source), {}, readers);
    };
    auto image = [](std::string_view section, std::string_view overlay) {
        return Image()
            .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
            .Section(std::string(section), 0x2000, 0x200, 0x400, 0x200, Writable)
            .EntryPoint(0x1000)
            .BytesAt(0x440, Bytes("dL7pKGdnNz796PbbjQWNKmHXBZaB9tsX\x01\x01"
                                  "1"sv))
            .BytesAt(0x600, Bytes(overlay))
            .FileSize(0x600 + overlay.size())
            .Build();
    };
    const std::string deno = std::string(16, 'z') + "d3n0l4nd" + std::string(16, '\0');
    struct TCase {
        std::string_view Name, Product, Section, Overlay;
    };
    for (const TCase& c : {TCase{"Bun", "Bun", ".bun", ""}, TCase{"Deno", "Deno", ".data", deno},
                           TCase{"Electron", "Electron", ".data", ""}}) {
        auto found = detect(image(c.Section, c.Overlay), c.Product);
        const TDetection* d = Find(found, c.Name);
        ASSERT_NE(d, nullptr) << c.Name << Describe(found);
        EXPECT_EQ(d->Version, "1.4.5") << c.Name;
        EXPECT_NE(
            d->Evidence.find("the version resource names " + std::string(c.Product) + " 1.4.5"),
            std::string::npos)
            << d->Evidence;
        found = detect(image(c.Section, c.Overlay), "Some App");
        d = Find(found, c.Name);
        ASSERT_NE(d, nullptr) << c.Name << Describe(found);
        EXPECT_EQ(d->Version, std::nullopt) << c.Name;
    }
    // Squirrel's stub, its resource still naming the placeholder product, and renamed by an app.
    std::string log;
    for (const char c : "SquirrelSetup.log"sv) log += {c, '\0'};
    const auto squirrel = Image()
                              .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
                              .Section(".rdata", 0x2000, 0x200, 0x400, 0x200, ReadOnly)
                              .EntryPoint(0x1000)
                              .BytesAt(0x480, Bytes(log))
                              .FileSize(0x600)
                              .Build();
    auto found = detect(squirrel, "Squirrel-based application");
    ASSERT_NE(Find(found, "Squirrel"), nullptr) << Describe(found);
    EXPECT_EQ(Find(found, "Squirrel")->Version, "1.4.5");
    found = detect(squirrel, "Some App");
    ASSERT_NE(Find(found, "Squirrel"), nullptr) << Describe(found);
    EXPECT_EQ(Find(found, "Squirrel")->Version, std::nullopt);
}

// Go built by a current release, its build ID and build information gone: the function table's
// header and the runtime's version text, only in an image with the Go linker's ".symtab".
TEST(Detections, GoFromItsFunctionTableAndRuntimeVersion) {
    using namespace std::string_view_literals;
    auto goImage = [](bool symtab, std::string_view version) {
        TPeBuilder image = Image();
        image.Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
            .Section(".rdata", 0x2000, 0x200, 0x400, 0x200, ReadOnly)
            .EntryPoint(0x1000)
            .BytesAt(0x440, Bytes("\xF1\xFF\xFF\xFF\x00\x00\x01\x08"sv))
            .BytesAt(0x4F0, Bytes("fips140only_go1.26.go\0\0\0"sv))
            .BytesAt(0x510, Bytes(version))
            .FileSize(0x800);
        if (symtab) image.Section(".symtab", 0x3000, 4, 0x600, 0x200, ReadOnly);
        return image.Build();
    };
    auto found = DetectBytes(goImage(true, "\0go1.26.5\0"sv));
    const TDetection* go = Find(found, "Go");
    ASSERT_NE(go, nullptr) << Describe(found);
    EXPECT_EQ(go->Version, "go1.26.5");
    EXPECT_NE(go->Evidence.find("function table header at 0x440, as go1.20 and later"),
              std::string::npos)
        << go->Evidence;
    // A version the table's magic rules out is not taken.
    found = DetectBytes(goImage(true, "\0go1.16.2\0"sv));
    go = Find(found, "Go");
    ASSERT_NE(go, nullptr) << Describe(found);
    EXPECT_EQ(go->Version, std::nullopt);
    // The same bytes without ".symtab" are no Go program.
    found = DetectBytes(goImage(false, "\0go1.26.5\0"sv));
    EXPECT_EQ(Find(found, "Go"), nullptr) << Describe(found);
}

// Rust's official builds name their commit; Windows targets go on with backslashes. A commit of
// no listed release is named by the rustup toolchain's folder where the file has it (a nightly's
// date), else by the commit.
TEST(Detections, RustReleaseFromItsCommit) {
    using namespace std::string_view_literals;
    struct TCase {
        std::string_view Path;
        std::string_view Toolchain;  // another path, of the crates' sources
        std::string Version;
    };
    const TCase cases[] = {
        {"/rustc/59807616e1fa2540724bfbac14d7976d7e4a3860/library\\alloc\\src\\raw_vec.rs", "",
         "1.95.0"},
        {"/rustc/6b00bc3880198600130e1cf62b8f8a93494488cc\\library\\core\\src\\fmt.rs", "",
         "1.88.0"},
        // A patch release, and a release from before the library moved out of "src".
        {"/rustc/01f6ddf7588f42ae2d7eb0a2f21d44e8e96674cf/library/core/src/fmt/mod.rs", "",
         "1.93.1"},
        {"/rustc/73528e339aae0f17a15ffa49a8ac608f50c6cf14\\src\\libcore\\fmt\\mod.rs", "",
         "1.40.0"},
        {"/rustc/1d81eb4ad9cd207e3e638bd32b17ec4fce8412a6/library/std/src/io.rs", "",
         "commit 1d81eb4ad"},
        {"/rustc/b56aaec52bc0fa35591a872fb4aac81f606e265c\\library\\core\\src\\fmt.rs",
         "C:\\Users\\ci\\.rustup\\toolchains\\nightly-2025-07-25-x86_64-pc-windows-msvc\\lib/a.rs",
         "nightly-2025-07-25"},
        {"/rustc/b56aaec52bc0fa35591a872fb4aac81f606e265c/library/core/src/fmt.rs",
         "/home/ci/.rustup/toolchains/1.89.1-x86_64-unknown-linux-gnu/lib/a.rs", "1.89.1"},
        // A listed commit's release holds over the folder; a bare channel names no release.
        {"/rustc/6b00bc3880198600130e1cf62b8f8a93494488cc/library/core/src/fmt.rs",
         "/home/ci/.rustup/toolchains/1.89.1-x86_64-unknown-linux-gnu/lib/a.rs", "1.88.0"},
        {"/rustc/b56aaec52bc0fa35591a872fb4aac81f606e265c/library/core/src/fmt.rs",
         "/home/ci/.rustup/toolchains/stable-x86_64-unknown-linux-gnu/lib/a.rs",
         "commit b56aaec52"},
    };
    for (const TCase& c : cases) {
        const auto found = DetectBytes(Image()
                                           .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
                                           .Section(".rdata", 0x2000, 0x200, 0x400, 0x200, ReadOnly)
                                           .EntryPoint(0x1000)
                                           .BytesAt(0x420, Bytes(c.Path))
                                           .BytesAt(0x500, Bytes(c.Toolchain))
                                           .FileSize(0x600)
                                           .Build());
        const TDetection* rust = Find(found, "Rust");
        ASSERT_NE(rust, nullptr) << c.Path << Describe(found);
        EXPECT_EQ(rust->Kind, TDetectionKind::Language);
        EXPECT_EQ(rust->Version, c.Version) << c.Path << " " << c.Toolchain;
        EXPECT_NE(rust->Evidence.find(std::string(c.Path.substr(7, 40))), std::string::npos);
    }
}

// lld's CodeView GUID ("...LLD PDB.") names the linker where the run-time's marks are out of
// reach (a large image's middle); without the Visual C++ run-time, the compiler is clang.
TEST(Detections, LldFromItsCodeViewGuid) {
    using namespace std::literals;
    auto image = [](std::string_view suffix, std::string_view data = {}) {
        std::string record = "RSDS\x11\x22\x33\x44\x55\x66\x77\x88"s + std::string(suffix);
        record += "\x01\0\0\0a.pdb\0"sv;
        return Image()
            .Field8(26, 14)
            .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
            .Section(".rdata", 0x2000, 0x200, 0x400, 0x200, ReadOnly)
            .Directory(6, 0x2000, 28)
            .EntryPoint(0x1000)
            .Words32At(0x400, {0, 0, 0, 2, std::uint32_t(record.size()), 0x2020, 0x420})
            .BytesAt(0x420, Bytes(record))
            .BytesAt(0x508, Bytes(data))
            .FileSize(0x600)
            .Build();
    };
    auto found = DetectBytes(image("LLD PDB."));
    const TDetection* lld = Find(found, "LLVM lld");
    ASSERT_NE(lld, nullptr) << Describe(found);
    EXPECT_NE(lld->Evidence.find("CodeView record at 0x420"), std::string::npos) << lld->Evidence;
    const TDetection* clang = Find(found, "clang");
    ASSERT_NE(clang, nullptr) << Describe(found);
    EXPECT_EQ(clang->Version, std::nullopt);
    // A build that records its compiler in its data gives clang's version.
    found = DetectBytes(image("LLD PDB.", "CMAKE=1\0COMPILER=clang-23.1.1\0"sv));
    clang = Find(found, "clang");
    ASSERT_NE(clang, nullptr) << Describe(found);
    EXPECT_EQ(clang->Version, "23.1.1");
    EXPECT_NE(clang->Evidence.find("\"COMPILER=clang-23.1.1\" in .rdata at 0x510"),
              std::string::npos)
        << clang->Evidence;
    found = DetectBytes(image("LLD PDB,"));
    EXPECT_EQ(Find(found, "LLVM lld"), nullptr) << Describe(found);
    EXPECT_EQ(Find(found, "clang"), nullptr) << Describe(found);
}

// A .NET header (version 2.5, IL only) whose metadata lies at 0x1060, 0x100 bytes.
std::vector<std::uint8_t> ClrHeaderBytes() {
    std::vector<std::uint8_t> header(72, 0);
    header[0] = 72;
    header[4] = 2;
    header[6] = 5;
    header[8] = 0x60;
    header[9] = 0x10;
    header[13] = 0x01;
    header[16] = 1;
    return header;
}

// Marks read from what other readers find: the metadata's string heap (ConfuserEx), the apphost's
// bundle marker (.NET single-file), the manifest (Inno Setup's setup program).
TEST(Detections, ConfuserDotNetBundleAndInnoManifest) {
    using namespace std::literals;
    const std::vector<std::uint8_t> header = ClrHeaderBytes();
    std::string root = "BSJB\x01\0\x01\0\0\0\0\0\x0c\0\0\0v4.0.30319\0\0\0\0\x01\0"s;
    root += "\x40\0\0\0\x40\0\0\0#Strings\0\0\0\0"sv;
    auto assembly = [&](std::string_view strings) {
        return DetectBytes(Image()
                               .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
                               .Directory(14, 0x1000, 72)
                               .EntryPoint(0x1000)
                               .BytesAt(0x200, header)
                               .BytesAt(0x260, Bytes(root))
                               .BytesAt(0x2A0, Bytes(strings))
                               .FileSize(0x400)
                               .Build());
    };
    auto found = assembly("\0<Module>\0ConfusedByAttribute\0"sv);
    const TDetection* confuser = Find(found, "ConfuserEx");
    ASSERT_NE(confuser, nullptr) << Describe(found);
    EXPECT_EQ(confuser->Kind, TDetectionKind::Protector);
    EXPECT_NE(confuser->Evidence.find("#Strings at 0x2AA"), std::string::npos) << Describe(found);
    found = assembly("\0<Module>\0ObfuscationAttribute\0"sv);
    EXPECT_EQ(Find(found, "ConfuserEx"), nullptr) << Describe(found);

    const std::vector<std::uint8_t> signature = {0x8b, 0x12, 0x02, 0xb9, 0x6a, 0x61, 0x20, 0x38,
                                                 0x72, 0x7b, 0x93, 0x02, 0x14, 0xd7, 0xa0, 0x32,
                                                 0x13, 0xf5, 0xb9, 0xe6, 0xef, 0xae, 0x33, 0x18,
                                                 0xee, 0x3b, 0x2d, 0xce, 0x24, 0xb3, 0x6a, 0xae};
    auto apphost = [&](std::uint64_t headerOffset) {
        return DetectBytes(Image()
                               .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
                               .Section(".data", 0x2000, 0x200, 0x400, 0x200, Writable)
                               .EntryPoint(0x1000)
                               .Words64At(0x480, {headerOffset})
                               .BytesAt(0x488, signature)
                               .Words32At(0x600, {6, 0, 2})
                               .FileSize(0x700)
                               .Build());
    };
    found = apphost(0x600);
    const TDetection* bundle = Find(found, ".NET single-file bundle");
    ASSERT_NE(bundle, nullptr) << Describe(found);
    EXPECT_EQ(bundle->Kind, TDetectionKind::Bundler);
    EXPECT_NE(bundle->Evidence.find("marker at 0x480"), std::string::npos) << bundle->Evidence;
    EXPECT_NE(bundle->Evidence.find("bundle format 6.0"), std::string::npos) << bundle->Evidence;
    // A plain apphost keeps zero for the offset; an offset past the file is none either.
    EXPECT_EQ(Find(apphost(0), ".NET single-file bundle"), nullptr);
    EXPECT_EQ(Find(apphost(0x10000), ".NET single-file bundle"), nullptr);

    const std::string manifest =
        "<assembly><assemblyIdentity type=\"win32\" name=\"JR.Inno.Setup\"/></assembly>";
    found = DetectBytes(Image()
                            .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
                            .Section(".rsrc", 0x2000, 0x200, 0x400, 0x200, ReadOnly)
                            .Directory(2, 0x2000, 0x200)
                            .EntryPoint(0x1000)
                            .BytesAt(0x400, ResourceTree(0x2000, 24, 1u, Bytes(manifest)))
                            .FileSize(0x600)
                            .Build());
    const TDetection* inno = Find(found, "Inno Setup");
    ASSERT_NE(inno, nullptr) << Describe(found);
    EXPECT_NE(inno->Evidence.find("\"JR.Inno.Setup\""), std::string::npos) << inno->Evidence;
}

// Packers that name no section, from their entry stubs: only in a 32-bit x86 image, and with the
// stub's address inside the image.
TEST(Detections, FsgAndObsidiumFromTheirEntryStubs) {
    using namespace std::literals;
    auto stubImage = [](const std::vector<std::uint8_t>& stub, bool amd64 = false) {
        TPeBuilder image = Image();
        if (amd64) image.Field16(4, 0x8664);
        return DetectBytes(image.Section("", 0x1000, 0x4000, 0, 0, Writable | Code)
                               .Section("", 0x5000, 0x200, 0x200, 0x200, Writable | Code)
                               .EntryPoint(0x5010)
                               .BytesAt(0x210, stub)
                               .FileSize(0x400)
                               .Build());
    };
    const std::vector<std::uint8_t> fsg2 = {0x87, 0x25, 0x00, 0x50, 0x40, 0x00, 0x61,
                                            0x94, 0x55, 0xA4, 0xB6, 0x80, 0xFF, 0x13};
    const std::vector<std::uint8_t> fsg133 = {0xBE, 0xA4, 0x01, 0x40, 0x00,
                                              0xAD, 0x93, 0xAD, 0x97, 0xAD};
    const std::vector<std::uint8_t> obsidium = {
        0xEB, 0x02, 0x11, 0x22, 0xE8, 0x25, 0x00, 0x00, 0x00, 0xEB, 0x04, 0x11, 0x22, 0x33,
        0x44, 0xEB, 0x01, 0x11, 0x8B, 0x54, 0x24, 0x0C, 0xEB, 0x01, 0x11, 0x83, 0x82, 0xB8,
        0x00, 0x00, 0x00, 0x23, 0xEB, 0x01, 0x11, 0x33, 0xC0, 0xEB, 0x02, 0x11, 0x22, 0xC3};
    struct TCase {
        const char* Name;
        TDetectionKind Kind;
        std::vector<std::uint8_t> Stub;
        const char* Evidence;
    };
    const TCase cases[] = {
        {"FSG", TDetectionKind::Packer, fsg2, "(xchg esp, [table]; popad; xchg eax, esp; "},
        {"FSG", TDetectionKind::Packer, fsg133, "(mov esi, table; lodsd; xchg eax, ebx; "},
        {"Obsidium", TDetectionKind::Protector, obsidium,
         "a call at 0x214 over an exception handler that reads the context (mov edx, [esp+0Ch] at "
         "0x222) and moves its Eip on (add dword [edx+0B8h] at 0x229)"},
    };
    for (const TCase& c : cases) {
        auto found = stubImage(c.Stub);
        const TDetection* d = Find(found, c.Name);
        ASSERT_NE(d, nullptr) << c.Name << Describe(found);
        EXPECT_EQ(d->Kind, c.Kind);
        EXPECT_NE(d->Evidence.find(c.Evidence), std::string::npos) << d->Evidence;
        EXPECT_NE(d->Evidence.find("at 0x210"), std::string::npos) << d->Evidence;
        // Not in a 64-bit image.
        found = stubImage(c.Stub, true);
        EXPECT_EQ(Find(found, c.Name), nullptr) << c.Name << Describe(found);
    }
    // The stub's table outside the image; the handler without the call over it.
    std::vector<std::uint8_t> outside = fsg2;
    outside[5] = 0x10;
    auto found = stubImage(outside);
    EXPECT_EQ(Find(found, "FSG"), nullptr) << Describe(found);
    std::vector<std::uint8_t> short_ = obsidium;
    short_[5] = 0x08;
    found = stubImage(short_);
    EXPECT_EQ(Find(found, "Obsidium"), nullptr) << Describe(found);
}

// Nuitka: the onefile payload (resource 27, or after the image where the file's last 8 bytes
// point), and a compiled program's constants blob with the run-time's text for a failed check.
TEST(Detections, NuitkaPayloadAndConstants) {
    using namespace std::literals;
    auto withResource = [](std::uint32_t id, const std::vector<std::uint8_t>& data,
                           std::string_view rdata = {}) {
        return DetectBytes(Image()
                               .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
                               .Section(".rdata", 0x2000, 0x200, 0x400, 0x200, ReadOnly)
                               .Section(".rsrc", 0x3000, 0x200, 0x600, 0x200, ReadOnly)
                               .Directory(2, 0x3000, 0x200)
                               .EntryPoint(0x1000)
                               .BytesAt(0x440, Bytes(rdata))
                               .BytesAt(0x600, ResourceTree(0x3000, 10, id, data))
                               .FileSize(0x800)
                               .Build());
    };
    auto found = withResource(27, Bytes("KAY\x28\xB5\x2F\xFD\x04\x00"sv));
    const TDetection* nuitka = Find(found, "Nuitka");
    ASSERT_NE(nuitka, nullptr) << Describe(found);
    EXPECT_EQ(nuitka->Kind, TDetectionKind::Bundler);
    EXPECT_NE(nuitka->Evidence.find("RCDATA resource 27 with \"KAY\" (compressed) at 0x700"),
              std::string::npos)
        << nuitka->Evidence;
    // "KA" and 'Y' without the zstd frame, another resource's id: nothing.
    EXPECT_EQ(Find(withResource(27, Bytes("KAY\0\0\0\0"sv)), "Nuitka"), nullptr);
    EXPECT_EQ(Find(withResource(28, Bytes("KAY\x28\xB5\x2F\xFD"sv)), "Nuitka"), nullptr);

    // Older releases: the payload after the image, its offset in the last 8 bytes.
    auto attached = [](std::uint64_t start) {
        std::string overlay = "KAX"s + "m\0a\0i\0n\0.\0e\0x\0e\0\0\0"s;
        for (int i = 0; i < 8; ++i) overlay += static_cast<char>(start >> (8 * i));
        return DetectBytes(Image()
                               .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
                               .EntryPoint(0x1000)
                               .BytesAt(0x400, Bytes(overlay))
                               .FileSize(0x400 + overlay.size())
                               .Build());
    };
    found = attached(0x400);
    nuitka = Find(found, "Nuitka");
    ASSERT_NE(nuitka, nullptr) << Describe(found);
    EXPECT_NE(nuitka->Evidence.find("\"KAX\" (stored) at 0x400, where the offset at 0x415 points"),
              std::string::npos)
        << nuitka->Evidence;
    EXPECT_EQ(Find(attached(0x200), "Nuitka"), nullptr);  // into the image, not after it
    EXPECT_EQ(Find(attached(0x401), "Nuitka"), nullptr);

    // The constants: CRC-32, the blob's size, the blob; and the run-time's text.
    const std::vector<std::uint8_t> blob = Bytes("\x11\x22\x33\x44\x0a\0\0\0.bytecode\0"sv);
    constexpr auto text = "\0Error, corrupted constants object\0"sv;
    found = withResource(3, blob, text);
    nuitka = Find(found, "Nuitka");
    ASSERT_NE(nuitka, nullptr) << Describe(found);
    EXPECT_EQ(nuitka->Kind, TDetectionKind::Compiler);
    EXPECT_NE(nuitka->Evidence.find("RCDATA resource 3 at 0x700"), std::string::npos)
        << nuitka->Evidence;
    EXPECT_NE(nuitka->Evidence.find("in .rdata at 0x441"), std::string::npos) << nuitka->Evidence;
    // Either alone names nothing.
    EXPECT_EQ(Find(withResource(3, blob), "Nuitka"), nullptr);
    EXPECT_EQ(Find(withResource(4, blob, text), "Nuitka"), nullptr);
}

// .NET Reactor: its run-time's marker among the user strings, in UTF-16, in its full shape.
TEST(Detections, DotNetReactorFromItsMarkerInTheUserStrings) {
    using namespace std::literals;
    const std::vector<std::uint8_t> header = ClrHeaderBytes();
    std::string root = "BSJB\x01\0\x01\0\0\0\0\0\x0c\0\0\0v4.0.30319\0\0\0\0\x02\0"s;
    root += "\x40\0\0\0\x10\0\0\0#Strings\0\0\0\0"sv;
    root += "\x50\0\0\0\x80\0\0\0#US\0"sv;
    auto assembly = [&](std::string_view marker) {
        std::string user = "\0\x33"s;
        for (const char c : marker) user += {c, '\0'};
        return DetectBytes(Image()
                               .Section(".text", 0x1000, 0x400, 0x200, 0x400, Code)
                               .Directory(14, 0x1000, 72)
                               .EntryPoint(0x1000)
                               .BytesAt(0x200, header)
                               .BytesAt(0x260, Bytes(root))
                               .BytesAt(0x2B0, Bytes(user))
                               .FileSize(0x600)
                               .Build());
    };
    auto found = assembly("{11111-22222-50001-00000}");
    const TDetection* reactor = Find(found, ".NET Reactor");
    ASSERT_NE(reactor, nullptr) << Describe(found);
    EXPECT_EQ(reactor->Kind, TDetectionKind::Protector);
    EXPECT_NE(reactor->Evidence.find("\"{11111-22222-50001-00000}\" (UTF-16) in the metadata's "
                                     "#US at 0x2B2"),
              std::string::npos)
        << reactor->Evidence;
    ASSERT_NE(Find(found, ".NET"), nullptr);
    for (const std::string_view near :
         {"{11111-22222-5000}"sv, "{11111-22222-50001-0000x}"sv, "{11111-22222-50001-00000"sv})
        EXPECT_EQ(Find(assembly(near), ".NET Reactor"), nullptr) << near;
}

// Delphi's release as a range: the units' names in PACKAGEINFO, TObject's method table, a 64-bit
// image; marks that disagree give none.
TEST(Detections, DelphiReleaseFromUnitNamesAndTheMethodTable) {
    using namespace std::literals;
    enum class TVmt { None, Old, New };
    auto delphi = [](TVmt vmt, std::string_view units, bool wide = false) {
        TPeBuilder image = Image();
        if (wide) image.Pe32Plus().Field64(48, 0x400000).Field32(56, 0x1000).Field32(60, 0x200);
        image.Section("CODE", 0x1000, 0x200, 0x200, 0x200, Code)
            .Section("DATA", 0x2000, 0x200, 0x400, 0x200, Writable)
            .Section(".rsrc", 0x3000, 0x200, 0x600, 0x200, ReadOnly)
            .Directory(2, 0x3000, 0x200)
            .EntryPoint(0x1000)
            .BytesAt(0x300, Bytes("\x07TObject"sv))
            .FileSize(0x800);
        const std::string list = "\0\0\0\0\x01\0\0\0\x10\x20"s + std::string(units) + "\0"s;
        image.BytesAt(0x600, ResourceTree(0x3000, 10, std::string("PACKAGEINFO"), Bytes(list)));
        if (vmt != TVmt::None) {
            // The class-name slot at 0x401080 (file 0x280), vmtSelfPtr eight slots before it.
            const std::uint32_t width = wide ? 8 : 4;
            const std::uint64_t self = 0x401080 + (vmt == TVmt::Old ? 11 : 14) * width;
            if (wide)
                image.Words64At(0x280 - 8 * width, {self}).Words64At(0x280, {0x401100});
            else
                image.Words32At(0x280 - 8 * width, {std::uint32_t(self)})
                    .Words32At(0x280, {0x401100});
        }
        return DetectBytes(image.Build());
    };
    struct TCase {
        TVmt Vmt;
        std::string_view Units;
        bool Wide;
        std::optional<std::string> Version;
        const char* Evidence;
    };
    const TCase cases[] = {
        {TVmt::New, "SysUtils", false, "2009 to XE", "vmtSelfPtr 88 bytes before it"},
        {TVmt::Old, "Classes", false, "2007 or earlier", "class-name slot at 0x280, 2007 and"},
        {TVmt::None, "System.SysUtils", false, "XE2 or later", "PACKAGEINFO at 0x70A, from XE2"},
        {TVmt::New, "System.SysUtils", false, "XE2 or later", "from 2009 on"},
        {TVmt::New, "Classes", true, "XE2 or later", "vmtSelfPtr 176 bytes before it"},
        {TVmt::None, "SysUtils", false, "XE or earlier", "\"SysUtils\" in PACKAGEINFO"},
        {TVmt::Old, "System.SysUtils", false, std::nullopt, "which disagree"},
        {TVmt::None, "Classes", false, std::nullopt, "class name \"TObject\""},
    };
    for (const TCase& c : cases) {
        const auto found = delphi(c.Vmt, c.Units, c.Wide);
        const TDetection* d = Find(found, "Delphi");
        ASSERT_NE(d, nullptr) << c.Units << Describe(found);
        EXPECT_EQ(d->Version, c.Version) << c.Units << " " << int(c.Vmt) << Describe(found);
        EXPECT_NE(d->Evidence.find(c.Evidence), std::string::npos) << d->Evidence;
    }
}

// Electron's Chromium, from its user-agent text anywhere in the read-only data, also where a
// block of the scan would cut it; a version not whole names none.
TEST(Detections, ElectronsChromiumFromItsUserAgentText) {
    using namespace std::literals;
    auto electron = [](std::size_t at, std::string_view text) {
        const std::size_t size = std::max<std::size_t>(0x1000, at + 0x400) & ~std::size_t{0x1FF};
        return DetectBytes(Image()
                               .Field32(80, 0x2000 + std::uint32_t(size))
                               .Section(".text", 0x1000, 0x200, 0x200, 0x200, Code)
                               .Section(".rdata", 0x2000, std::uint32_t(size), 0x400,
                                        std::uint32_t(size), ReadOnly)
                               .EntryPoint(0x1000)
                               .BytesAt(0x440, Bytes("dL7pKGdnNz796PbbjQWNKmHXBZaB9tsX\x01\x01"
                                                     "1"sv))
                               .BytesAt(0x400 + at, Bytes(text))
                               .FileSize(0x400 + size)
                               .Build());
    };
    const std::size_t block = std::size_t{4} << 20;
    for (const std::size_t at : {std::size_t{0x800}, block - 12, block - 64}) {
        const auto found = electron(at, "\0Chrome/120.0.6099.291 Electron/28.2.0\0"sv);
        const TDetection* chromium = Find(found, "Chromium");
        ASSERT_NE(chromium, nullptr) << at << Describe(found);
        EXPECT_EQ(chromium->Version, "120.0.6099.291") << at;
        char where[32];
        std::snprintf(where, sizeof where, "at 0x%zX", 0x400 + at + 1);
        EXPECT_NE(chromium->Evidence.find(where), std::string::npos) << chromium->Evidence;
        ASSERT_NE(Find(found, "Electron"), nullptr);
    }
    for (const std::string_view text :
         {"Chrome/120.0.6099\0"sv, "Chrome/120.0.6099.291.7\0"sv, "Chrome/%s\0"sv})
        EXPECT_EQ(Find(electron(0x800, text), "Chromium"), nullptr) << text;
}

}  // namespace
}  // namespace tarsik
