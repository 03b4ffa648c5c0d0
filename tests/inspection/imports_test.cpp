#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "inspection/directories/Imports.h"
#include "inspection/image/ImageContext.h"
#include "tests/support/SectionImage.h"
#include "tests/support/TestFiles.h"

using namespace tarsik;
using tarsik::test::TSectionImage;

namespace {

// A function as the reports show it, its name taken out of its module.
struct TFunction {
    std::optional<std::string> Name;
    std::uint16_t Hint = 0;
    std::uint16_t Ordinal = 0;

    bool operator==(const TFunction&) const = default;
};

void PrintTo(const TFunction& function, std::ostream* out) {
    if (function.Name)
        *out << '"' << *function.Name << "\" hint " << function.Hint;
    else
        *out << "ordinal " << function.Ordinal;
}

TFunction Named(const std::string& name, std::uint16_t hint) { return {name, hint, 0}; }
TFunction Ordinal(std::uint16_t ordinal) { return {std::nullopt, 0, ordinal}; }

TImportedModule Module(const std::string& name, bool delayed,
                       const std::vector<TFunction>& functions) {
    TImportedModule module{name, delayed, {}, {}};
    for (const TFunction& function : functions) {
        if (function.Name)
            module.AddByName(*function.Name, function.Hint);
        else
            module.AddByOrdinal(function.Ordinal);
    }
    return module;
}

std::vector<TFunction> FunctionsOf(const TImportedModule& module) {
    std::vector<TFunction> functions;
    for (const TImportedFunction& function : module.Functions) {
        const std::optional<std::string_view> name = module.NameOf(function);
        functions.push_back(name ? Named(std::string(*name), function.Hint)
                                 : Ordinal(function.Ordinal));
    }
    return functions;
}

// Two descriptors at 0x1000 and the terminating one; lookup tables at 0x1100 and 0x1200, names
// from 0x1300. The second descriptor has no lookup table: its address table is read instead.
TSectionImage TwoModules(bool pe32Plus) {
    TSectionImage image(pe32Plus);
    const std::uint32_t width = pe32Plus ? 8 : 4;
    const std::uint64_t ordinalFlag = pe32Plus ? 1ull << 63 : 1ull << 31;
    auto thunk = [&](std::uint32_t rva, std::uint64_t value) {
        if (pe32Plus)
            image.Put64(rva, value);
        else
            image.Put32(rva, static_cast<std::uint32_t>(value));
    };
    image.Directory(1, 0x1000, 60);
    image.Put32(0x1000, 0x1100).Put32(0x100C, 0x1300).Put32(0x1010, 0x1180);
    image.Put32(0x1014 + 12, 0x1310).Put32(0x1014 + 16, 0x1200);
    thunk(0x1100, 0x1320);
    thunk(0x1100 + width, ordinalFlag | 17);
    thunk(0x1200, 0x1340);
    image.PutText(0x1300, "KERNEL32.dll").PutText(0x1310, "WS2_32.DLL");
    image.Put16(0x1320, 0x1A5).PutText(0x1322, "ExitProcess");
    image.Put16(0x1340, 7).PutText(0x1342, "WSAStartup");
    return image;
}

}  // namespace

TEST(Imports, ModulesAndFunctionsInBothLayouts) {
    for (const bool pe32Plus : {false, true}) {
        SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
        TSectionImage image = TwoModules(pe32Plus);
        const TRead<TImports> imports = ReadImports(image.Context());
        ASSERT_TRUE(imports.has_value());
        EXPECT_TRUE(imports.Notes.Clean());
        const std::vector<TImportedModule> expected{
            Module("KERNEL32.dll", false, {Named("ExitProcess", 0x1A5), Ordinal(17)}),
            Module("WS2_32.DLL", false, {Named("WSAStartup", 7)})};
        EXPECT_EQ(imports->Modules, expected);
    }
}

TEST(Imports, FlagOfTheOtherWidthIsNoOrdinal) {
    // In a 64-bit list bit 31 is part of a name's address, not the ordinal flag: the name is read
    // from its low 31 bits.
    TSectionImage image(true);
    image.Directory(1, 0x1000, 40).Put32(0x1000, 0x1100).Put32(0x100C, 0x1300);
    image.Put32(0x1010, 0x1100).Put64(0x1100, 0x80001320u);
    image.PutText(0x1300, "a.dll").Put16(0x1320, 3).PutText(0x1322, "f");
    const TRead<TImports> imports = ReadImports(image.Context());
    ASSERT_TRUE(imports.has_value());
    ASSERT_EQ(imports->Modules.size(), 1u);
    EXPECT_EQ(FunctionsOf(imports->Modules[0]), (std::vector{Named("f", 3)}));
}

TEST(Imports, NamesSpreadOverTheSectionComeOutWhole) {
    // Names of many lengths one after another over more than a read's worth of bytes, then one
    // read again from the start, then one that runs into the section's end without a zero.
    TSectionImage image;
    image.Directory(1, 0x1000, 40).Put32(0x1000, 0x1040).Put32(0x100C, 0x1030);
    image.Put32(0x1010, 0x1040).PutText(0x1030, "a.dll");
    std::vector<TFunction> expected;
    std::uint32_t thunk = 0x1040;
    std::uint32_t at = 0x1400;
    for (std::uint16_t i = 0; i < 100; ++i) {
        const std::string name(std::size_t{i} * 7 % 40 + 1, static_cast<char>('A' + i % 26));
        image.Put32(thunk, at).Put16(at, i).PutText(at + 2, name);
        expected.push_back(Named(name, i));
        thunk += 4;
        at += static_cast<std::uint32_t>(name.size()) + 3;
    }
    image.Put32(thunk, 0x1400);
    expected.push_back(expected.front());
    image.Put32(thunk + 4, 0x1FF0).Put16(0x1FF0, 9);
    image.PutBytes(0x1FF2, std::vector<std::uint8_t>(14, 'z'));
    expected.push_back(Named(std::string(14, 'z'), 9));
    const TRead<TImports> imports = ReadImports(image.Context());
    ASSERT_TRUE(imports.has_value());
    EXPECT_TRUE(imports.Notes.Clean());
    ASSERT_EQ(imports->Modules.size(), 1u);
    EXPECT_EQ(FunctionsOf(imports->Modules[0]), expected);
}

TEST(Imports, OverlappingSectionsMapEachNameAgain) {
    // .late (second in the table) spans 0x800-0x1800 and so overlaps .data from 0x1000, where
    // .data, first in the table, holds the addresses. A name read from .late must not lead the
    // next one, at 0x1010, to be taken from .late's bytes.
    TSectionImage image;
    image.Builder().Section(".late", 0x800, 0x1000, 0x1400, 0x1000);
    image.Directory(1, 0x1100, 40).Put32(0x1100, 0x1180).Put32(0x110C, 0x1140);
    image.Put32(0x1110, 0x1180).PutText(0x1140, "a.dll");
    image.Put32(0x1180, 0xF00).Put32(0x1184, 0x1010);
    image.Builder().BytesAt(0x1400 + 0x700, {1, 0}).TextAt(0x1400 + 0x702, "First");
    image.Builder().TextAt(0x1400 + 0x812, "Wrong");
    image.Put16(0x1010, 2).PutText(0x1012, "Right");
    const TRead<TImports> imports = ReadImports(image.Context());
    ASSERT_TRUE(imports.has_value());
    ASSERT_FALSE(image.Context().Map().RunsAreLinear());
    ASSERT_EQ(imports->Modules.size(), 1u);
    EXPECT_EQ(FunctionsOf(imports->Modules[0]),
              (std::vector{Named("First", 1), Named("Right", 2)}));
}

TEST(Imports, MalformedListsAreNotedAndCut) {
    {
        // A name outside every section: the function is left out, the rest is read.
        TSectionImage image;
        image.Directory(1, 0x1000, 40).Put32(0x1000, 0x1100).Put32(0x100C, 0x1300);
        image.Put32(0x1010, 0x1100).Put32(0x1100, 0x7000).Put32(0x1104, 0x80000005);
        image.PutText(0x1300, "a.dll");
        const TRead<TImports> imports = ReadImports(image.Context());
        ASSERT_TRUE(imports.has_value());
        ASSERT_EQ(imports->Modules.size(), 1u);
        EXPECT_EQ(FunctionsOf(imports->Modules[0]), (std::vector{Ordinal(5)}));
        EXPECT_FALSE(imports.Notes.Malformed.empty());
        EXPECT_FALSE(imports.Notes.CutShort);
    }
    {
        // Ordinals up to the section's end and no terminating zero.
        TSectionImage image;
        image.Directory(1, 0x1000, 40).Put32(0x1000, 0x1800).Put32(0x100C, 0x1300);
        image.Put32(0x1010, 0x1800).PutText(0x1300, "a.dll");
        for (std::uint32_t rva = 0x1800; rva < 0x2000; rva += 4) image.Put32(rva, 0x80000001);
        const TRead<TImports> imports = ReadImports(image.Context());
        ASSERT_TRUE(imports.has_value());
        ASSERT_EQ(imports->Modules.size(), 1u);
        EXPECT_EQ(imports->Modules[0].Functions.size(), 0x800u / 4);
        EXPECT_TRUE(imports.Notes.CutShort);
    }
    {
        // Descriptors that run to the end of the section without a terminator: the ones that
        // are there are read.
        TSectionImage image;
        image.Directory(1, 0x1FEC, 20).Put32(0x1FEC + 12, 0x1300).Put32(0x1FEC + 16, 0x1100);
        image.PutText(0x1300, "a.dll");
        const TRead<TImports> imports = ReadImports(image.Context());
        ASSERT_TRUE(imports.has_value());
        ASSERT_EQ(imports->Modules.size(), 1u);
        EXPECT_EQ(imports->Modules[0].Name, "a.dll");
        EXPECT_TRUE(imports.Notes.CutShort);
    }
}

TEST(Imports, NamesCutByTheFileEndAreCutShort) {
    // The module name at 0x1300, or the function's hint and name at 0x1300, with the file cut 4
    // bytes into the name: what is there is kept, and noted as cut short, not as whole.
    struct TCase {
        bool functionCut;
        std::string module;
        TFunction function;
        std::string note;
    };
    const std::vector<TCase> cases{
        {false, "KERN", Named("ExitProcess", 3),
         "the module name \"KERN\" is cut short by the end of the file"},
        {true, "KERNEL32.dll", Named("Exit", 3),
         "a function name of KERNEL32.dll is cut short by the end of the file"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.note);
        const std::uint32_t moduleAt = c.functionCut ? 0x1200 : 0x1300;
        const std::uint32_t functionAt = c.functionCut ? 0x1300 : 0x1200;
        TSectionImage image;
        image.Directory(1, 0x1000, 40).Put32(0x1000, 0x1100).Put32(0x100C, moduleAt);
        image.Put32(0x1010, 0x1100).Put32(0x1100, functionAt);
        image.PutText(moduleAt, "KERNEL32.dll").Put16(functionAt, 3);
        image.PutText(functionAt + 2, "ExitProcess");
        const std::uint32_t nameAt = c.functionCut ? functionAt + 2 : moduleAt;
        image.Builder().FileSize(TSectionImage::RawOffset + nameAt - TSectionImage::Base + 4);
        const TRead<TImports> imports = ReadImports(image.Context());
        ASSERT_TRUE(imports.has_value());
        ASSERT_EQ(imports->Modules.size(), 1u);
        EXPECT_EQ(imports->Modules[0].Name, c.module);
        EXPECT_EQ(FunctionsOf(imports->Modules[0]), (std::vector{c.function}));
        EXPECT_TRUE(imports.Notes.CutShort);
        EXPECT_EQ(imports.Notes.Malformed, (std::vector<std::string>{c.note}));
    }
}

TEST(Imports, DelayLoadDescriptorsOfBothLayouts) {
    // One with RVAs (attribute bit 0) and one of the old kind, whose fields are VAs.
    constexpr std::uint32_t ImageBase = 0x400000;
    TSectionImage image;
    image.Builder().Field32(52, ImageBase);
    image.Directory(13, 0x1000, 96);
    image.Put32(0x1000, 1).Put32(0x1004, 0x1300).Put32(0x100C, 0x1200).Put32(0x1010, 0x1100);
    image.Put32(0x1020, 0).Put32(0x1024, ImageBase + 0x1310).Put32(0x1030, ImageBase + 0x1180);
    image.Put32(0x1100, 0x1320);
    image.Put32(0x1180, ImageBase + 0x1340).Put32(0x1184, 0x80000009);
    image.PutText(0x1300, "late.dll").PutText(0x1310, "old.dll");
    image.Put16(0x1320, 1).PutText(0x1322, "Later");
    image.Put16(0x1340, 2).PutText(0x1342, "Older");
    const TRead<TImports> imports = ReadImports(image.Context());
    ASSERT_TRUE(imports.has_value());
    EXPECT_TRUE(imports.Notes.Clean());
    const std::vector<TImportedModule> expected{
        Module("late.dll", true, {Named("Later", 1)}),
        Module("old.dll", true, {Named("Older", 2), Ordinal(9)})};
    EXPECT_EQ(imports->Modules, expected);
    // Delay-load imports are not part of the hash.
    EXPECT_EQ(ImportHashText(*imports), std::nullopt);
}

TEST(Imports, HashText) {
    TImports imports;
    imports.Modules = {
        Module("KERNEL32.dll", false, {Named("ExitProcess", 0), Named("GetTickCount", 0)}),
        Module("WS2_32.dll", false, {Ordinal(115), Ordinal(10), Ordinal(999)}),
        Module("OleAut32.DLL", false, {Ordinal(2)}),
        Module("wsock32.dll", false, {Ordinal(23)}),
        Module("ctl.OCX", false, {Named("A", 0)}),
        Module("drv.sys", false, {Ordinal(3)}),
        Module("my.lib.exe", false, {Named("B", 0)}),
        Module("later.dll", true, {Named("C", 0)}),
        Module("ws2_32", false, {Ordinal(1)}),
    };
    EXPECT_EQ(ImportHashText(imports),
              "kernel32.exitprocess,kernel32.gettickcount,ws2_32.wsastartup,ws2_32.ioctlsocket,"
              "ws2_32.ord999,oleaut32.sysallocstring,wsock32.socket,ctl.a,drv.ord3,my.lib.exe.b,"
              "ws2_32.ord1");
    EXPECT_EQ(ImportHashText(TImports{}), std::nullopt);

    // A text of many pieces, each at most a buffer long, names lower-cased across the joins.
    TImports many;
    many.Modules.push_back(Module("Big.dll", false, {}));
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "Function_" + std::to_string(i);
        many.Modules[0].AddByName(name, 0);
        expected += (i == 0 ? "big.function_" : ",big.function_") + std::to_string(i);
    }
    std::string joined;
    std::size_t pieces = 0;
    EXPECT_TRUE(WriteImportHashText(many, [&](std::string_view piece) {
        EXPECT_LE(piece.size(), 8192u);
        joined += piece;
        ++pieces;
    }));
    EXPECT_EQ(joined, expected);
    EXPECT_GT(pieces, 1u);
    EXPECT_FALSE(WriteImportHashText(TImports{}, [](std::string_view) { FAIL(); }));
}

TEST(Imports, RealProgramsAgreeWithObjdump) {
    // Module, number of functions, first function and its hint, as objdump -p lists them.
    struct TModuleRef {
        const char* name;
        std::size_t count;
        const char* first;
        std::uint16_t hint;
    };
    struct TCase {
        const char* file;
        std::vector<TModuleRef> modules;
    };
    const std::vector<TCase> cases{
        {"mingw-x86-gui.exe",
         {{"KERNEL32.dll", 15, "DeleteCriticalSection", 277},
          {"msvcrt.dll", 24, "__getmainargs", 58},
          {"USER32.dll", 1, "MessageBoxA", 650}}},
        {"mingw-x86-64-console.exe",
         {{"KERNEL32.dll", 11, "DeleteCriticalSection", 283},
          {"msvcrt.dll", 26, "__C_specific_handler", 56}}},
        {"samples/go-amd64-console.exe", {{"kernel32.dll", 38, "WriteFile", 0}}},
        {"samples/rust-x86-64-console-small.exe",
         {{"KERNEL32.dll", 59, "AcquireSRWLockExclusive", 1},
          {"msvcrt.dll", 28, "__getmainargs", 82}}},
        {"samples/nsis-x86-unicode-zlib.exe",
         {{"ADVAPI32.dll", 12, "AdjustTokenPrivileges", 1032},
          {"COMCTL32.DLL", 4, "ImageList_AddMasked", 60},
          {"GDI32.dll", 8, "CreateBrushIndirect", 46},
          {"KERNEL32.dll", 65, "CloseHandle", 136},
          {"ole32.dll", 5, "CoCreateInstance", 17},
          {"SHELL32.dll", 6, "SHBrowseForFolderW", 127},
          {"USER32.dll", 64, "AppendMenuW", 13}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<std::byte> bytes =
            test::ReadWholeFile(std::filesystem::path(TARSIK_TEST_DATA_DIR) / c.file);
        const TMemorySource file(bytes);
        const TImageReport report = InspectImage(file);
        const TRead<TImports> imports = ReadImports(TImageContext(file, report));
        ASSERT_TRUE(imports.has_value());
        EXPECT_TRUE(imports.Notes.Clean());
        ASSERT_EQ(imports->Modules.size(), c.modules.size());
        for (std::size_t i = 0; i < c.modules.size(); ++i) {
            const TImportedModule& got = imports->Modules[i];
            EXPECT_EQ(got.Name, c.modules[i].name);
            EXPECT_FALSE(got.Delayed);
            ASSERT_EQ(got.Functions.size(), c.modules[i].count);
            EXPECT_EQ(FunctionsOf(got)[0], Named(c.modules[i].first, c.modules[i].hint));
        }
    }
}
