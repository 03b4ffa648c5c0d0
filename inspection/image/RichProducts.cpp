#include "inspection/image/RichProducts.h"

#include <array>

namespace tarsik {

namespace {

// The toolsets, named by the version their product ids carry (Linker800, Utc1400_C, ...).
enum class TToolset {
    None,
    Msvc50,
    Msvc60,
    Msvc70,
    Msvc71,
    Msvc80,
    Msvc90,
    Msvc100,
    Msvc1010,
    Msvc110,
    Msvc120,
    Msvc1210,
    Msvc14,
};

struct TToolsetName {
    std::string_view Toolset;
    std::optional<std::string_view> Release;
};

TToolsetName NameOf(TToolset toolset) {
    switch (toolset) {
        case TToolset::None:
            return {"", std::nullopt};
        case TToolset::Msvc50:
            return {"MSVC 5.0", "Visual Studio 97"};
        case TToolset::Msvc60:
            return {"MSVC 6.0", "Visual Studio 6.0"};
        case TToolset::Msvc70:
            return {"MSVC 7.0", "Visual Studio .NET 2002"};
        case TToolset::Msvc71:
            return {"MSVC 7.1", "Visual Studio .NET 2003"};
        case TToolset::Msvc80:
            return {"MSVC 8.0", "Visual Studio 2005"};
        case TToolset::Msvc90:
            return {"MSVC 9.0", "Visual Studio 2008"};
        case TToolset::Msvc100:
            return {"MSVC 10.0", "Visual Studio 2010"};
        case TToolset::Msvc1010:
            return {"MSVC 10.10", std::nullopt};  // no release of it is known
        case TToolset::Msvc110:
            return {"MSVC 11.0", "Visual Studio 2012"};
        case TToolset::Msvc120:
            return {"MSVC 12.0", "Visual Studio 2013"};
        case TToolset::Msvc1210:
            return {"MSVC 12.10", std::nullopt};  // no release of it is known
        case TToolset::Msvc14:
            return {"MSVC 14.x", std::nullopt};  // by the build number
    }
    return {"", std::nullopt};
}

// Ids that alternate C and C++ compilers (Utc13_C, Utc13_CPP, ...) are marked by this tool and
// resolved by the id's distance from the row's first.
constexpr TRichTool Alternating = TRichTool::Unknown;

struct TRow {
    std::uint16_t First;
    std::uint16_t Last;
    TRichTool Tool;
    TToolset Toolset;
};

// The product ids before the toolsets settled into blocks of one layout, from the public list
// of product ids.
constexpr std::array EarlyIds{
    TRow{0x01, 0x01, TRichTool::Imports, TToolset::None},
    TRow{0x02, 0x02, TRichTool::Linker, TToolset::Msvc50},
    TRow{0x03, 0x03, TRichTool::ObjectConverter, TToolset::Msvc50},
    TRow{0x04, 0x04, TRichTool::Linker, TToolset::Msvc60},
    TRow{0x05, 0x05, TRichTool::ObjectConverter, TToolset::Msvc60},
    TRow{0x06, 0x06, TRichTool::ResourceConverter, TToolset::Msvc50},
    TRow{0x07, 0x07, TRichTool::BasicCompiler, TToolset::Msvc50},
    TRow{0x08, 0x08, TRichTool::CCompiler, TToolset::Msvc50},
    TRow{0x09, 0x09, TRichTool::BasicCompiler, TToolset::Msvc60},
    TRow{0x0A, 0x0B, Alternating, TToolset::Msvc60},
    TRow{0x0C, 0x0C, TRichTool::AliasObject, TToolset::Msvc60},
    TRow{0x0D, 0x0D, TRichTool::VisualBasic, TToolset::Msvc60},
    TRow{0x0E, 0x0E, TRichTool::Assembler, TToolset::Msvc60},
    TRow{0x0F, 0x0F, TRichTool::Assembler, TToolset::Msvc71},
    TRow{0x10, 0x10, TRichTool::Linker, TToolset::Msvc50},
    TRow{0x11, 0x11, TRichTool::ObjectConverter, TToolset::Msvc50},
    TRow{0x12, 0x12, TRichTool::Assembler, TToolset::Msvc60},
    TRow{0x13, 0x13, TRichTool::Linker, TToolset::Msvc50},
    TRow{0x14, 0x14, TRichTool::ObjectConverter, TToolset::Msvc50},
    TRow{0x15, 0x18, Alternating, TToolset::Msvc60},
    TRow{0x19, 0x19, TRichTool::ImportLibrary, TToolset::Msvc70},
    TRow{0x1A, 0x1A, TRichTool::ObjectConverter, TToolset::Msvc70},
    TRow{0x1B, 0x1B, TRichTool::BasicCompiler, TToolset::Msvc70},
    TRow{0x1C, 0x1D, Alternating, TToolset::Msvc70},
    TRow{0x1E, 0x1E, TRichTool::Linker, TToolset::Msvc60},
    TRow{0x1F, 0x1F, TRichTool::ObjectConverter, TToolset::Msvc60},
    TRow{0x20, 0x20, TRichTool::Linker, TToolset::Msvc60},
    TRow{0x21, 0x21, TRichTool::ObjectConverter, TToolset::Msvc60},
    TRow{0x22, 0x22, TRichTool::BasicCompiler, TToolset::Msvc60},
    TRow{0x23, 0x24, Alternating, TToolset::Msvc60},
    TRow{0x25, 0x25, TRichTool::Linker, TToolset::Msvc60},
    TRow{0x26, 0x26, TRichTool::ObjectConverter, TToolset::Msvc60},
    TRow{0x27, 0x27, TRichTool::AliasObject, TToolset::Msvc70},
    TRow{0x28, 0x28, TRichTool::Linker, TToolset::Msvc60},
    TRow{0x29, 0x29, TRichTool::ObjectConverter, TToolset::Msvc60},
    TRow{0x2A, 0x2A, TRichTool::Assembler, TToolset::Msvc60},
    TRow{0x2B, 0x2C, Alternating, TToolset::Msvc70},
    TRow{0x2D, 0x2D, TRichTool::Assembler, TToolset::Msvc60},
    TRow{0x2E, 0x2E, TRichTool::IlAssembler, TToolset::Msvc70},
    TRow{0x2F, 0x2F, TRichTool::BasicCompiler, TToolset::Msvc60},
    TRow{0x30, 0x35, Alternating, TToolset::Msvc60},
    TRow{0x36, 0x36, TRichTool::ImportLibrary, TToolset::Msvc60},
    TRow{0x37, 0x37, TRichTool::ObjectConverter, TToolset::Msvc60},
    TRow{0x38, 0x38, TRichTool::ResourceConverter, TToolset::Msvc60},
    TRow{0x39, 0x3A, Alternating, TToolset::Msvc70},
    TRow{0x3B, 0x3B, TRichTool::ProfileConverter, TToolset::Msvc70},
    TRow{0x3C, 0x3C, TRichTool::Linker, TToolset::Msvc60},
    TRow{0x3D, 0x3D, TRichTool::Linker, TToolset::Msvc70},
    TRow{0x3E, 0x3E, TRichTool::Exports, TToolset::Msvc60},
    TRow{0x3F, 0x3F, TRichTool::Exports, TToolset::Msvc70},
    TRow{0x40, 0x40, TRichTool::Assembler, TToolset::Msvc70},
    TRow{0x41, 0x44, Alternating, TToolset::Msvc70},
    TRow{0x45, 0x45, TRichTool::ResourceConverter, TToolset::Msvc70},
    TRow{0x46, 0x46, TRichTool::ResourceConverter, TToolset::Msvc71},
    TRow{0x47, 0x47, TRichTool::Linker, TToolset::Msvc71},
    TRow{0x48, 0x48, TRichTool::ObjectConverter, TToolset::Msvc71},
    TRow{0x49, 0x49, TRichTool::Exports, TToolset::Msvc71},
    TRow{0x4A, 0x4A, TRichTool::ImportLibrary, TToolset::Msvc71},
    TRow{0x4B, 0x4B, TRichTool::Assembler, TToolset::Msvc71},
    TRow{0x4C, 0x55, Alternating, TToolset::Msvc71},
    TRow{0x56, 0x56, TRichTool::Linker, TToolset::Msvc60},
    TRow{0x57, 0x57, TRichTool::ObjectConverter, TToolset::Msvc60},
    TRow{0x58, 0x58, TRichTool::Exports, TToolset::Msvc60},
    TRow{0x59, 0x59, TRichTool::ImportLibrary, TToolset::Msvc60},
    TRow{0x5A, 0x5A, TRichTool::Linker, TToolset::Msvc71},
    TRow{0x5B, 0x5B, TRichTool::ObjectConverter, TToolset::Msvc71},
    TRow{0x5C, 0x5C, TRichTool::Exports, TToolset::Msvc71},
    TRow{0x5D, 0x5D, TRichTool::ImportLibrary, TToolset::Msvc71},
    TRow{0x5E, 0x5E, TRichTool::ResourceConverter, TToolset::Msvc71},
    TRow{0x5F, 0x68, Alternating, TToolset::Msvc71},
    TRow{0x69, 0x6A, TRichTool::AliasObject, TToolset::Msvc71},
    TRow{0x6B, 0x6C, TRichTool::ProfileConverter, TToolset::Msvc71},
    TRow{0x6D, 0x76, Alternating, TToolset::Msvc80},
    TRow{0x77, 0x77, TRichTool::ProfileConverter, TToolset::Msvc80},
    TRow{0x78, 0x78, TRichTool::Linker, TToolset::Msvc80},
    TRow{0x79, 0x79, TRichTool::ObjectConverter, TToolset::Msvc80},
    TRow{0x7A, 0x7A, TRichTool::Exports, TToolset::Msvc80},
    TRow{0x7B, 0x7B, TRichTool::ImportLibrary, TToolset::Msvc80},
    TRow{0x7C, 0x7C, TRichTool::ResourceConverter, TToolset::Msvc80},
    TRow{0x7D, 0x7D, TRichTool::Assembler, TToolset::Msvc80},
    TRow{0x7E, 0x7E, TRichTool::AliasObject, TToolset::Msvc80},
    TRow{0x7F, 0x7F, TRichTool::Compiler, TToolset::Msvc80},
    TRow{0x80, 0x81, Alternating, TToolset::Msvc80},
    TRow{0x82, 0x82, TRichTool::MsilCompiler, TToolset::Msvc80},
    TRow{0x83, 0x8A, Alternating, TToolset::Msvc90},
    TRow{0x8B, 0x8B, TRichTool::MsilCompiler, TToolset::Msvc90},
    TRow{0x8C, 0x8F, Alternating, TToolset::Msvc90},
    TRow{0x90, 0x90, TRichTool::ProfileConverter, TToolset::Msvc90},
    TRow{0x91, 0x91, TRichTool::Linker, TToolset::Msvc90},
    TRow{0x92, 0x92, TRichTool::Exports, TToolset::Msvc90},
    TRow{0x93, 0x93, TRichTool::ImportLibrary, TToolset::Msvc90},
    TRow{0x94, 0x94, TRichTool::ResourceConverter, TToolset::Msvc90},
    TRow{0x95, 0x95, TRichTool::Assembler, TToolset::Msvc90},
    TRow{0x96, 0x96, TRichTool::AliasObject, TToolset::Msvc90},
    TRow{0x97, 0x97, TRichTool::ResourceCompiler, TToolset::None},
};

// From MSVC 10.0 on, each toolset is a block of one layout: seven tools, then its compilers in
// groups of eleven (C, C++, C and C++ converted to CIL, C and C++ and MSIL by link-time code
// generation, C and C++ instrumented and optimised by profile).
struct TBlock {
    std::uint16_t First;
    std::uint16_t CompilerGroups;
    TToolset Toolset;
};
constexpr std::array Blocks{
    TBlock{0x98, 2, TToolset::Msvc100},  // the second group is Phoenix's back end's
    TBlock{0xB5, 1, TToolset::Msvc1010}, TBlock{0xC7, 1, TToolset::Msvc110},
    TBlock{0xD9, 1, TToolset::Msvc120},  TBlock{0xEB, 1, TToolset::Msvc1210},
    TBlock{0xFD, 1, TToolset::Msvc14},
};
constexpr std::array BlockTools{
    TRichTool::AliasObject, TRichTool::ProfileConverter, TRichTool::ResourceConverter,
    TRichTool::Exports,     TRichTool::ImportLibrary,    TRichTool::Linker,
    TRichTool::Assembler,
};
constexpr std::array CompilerGroup{
    TRichTool::CCompiler,   TRichTool::CppCompiler, TRichTool::CCompiler,    TRichTool::CppCompiler,
    TRichTool::CCompiler,   TRichTool::CppCompiler, TRichTool::MsilCompiler, TRichTool::CCompiler,
    TRichTool::CppCompiler, TRichTool::CCompiler,   TRichTool::CppCompiler,
};

// The Visual Studio releases of the MSVC 14.x toolsets, by the first build number each shipped
// (the build field of the compiler's version, which its linker and assembler share).
struct TRelease {
    std::uint16_t FirstBuild;
    std::string_view Name;
};
constexpr std::array Msvc14Releases{
    TRelease{23026, "Visual Studio 2015"},
    TRelease{23506, "Visual Studio 2015 Update 1"},
    TRelease{23918, "Visual Studio 2015 Update 2"},
    TRelease{24210, "Visual Studio 2015 Update 3"},
    TRelease{25017, "Visual Studio 2017 15.0 to 15.2"},
    TRelease{25506, "Visual Studio 2017 15.3 to 15.4"},
    TRelease{25830, "Visual Studio 2017 15.5"},
    TRelease{26128, "Visual Studio 2017 15.6"},
    TRelease{26428, "Visual Studio 2017 15.7"},
    TRelease{26726, "Visual Studio 2017 15.8"},
    TRelease{27023, "Visual Studio 2017 15.9"},
    TRelease{27508, "Visual Studio 2019 16.0"},
    TRelease{27702, "Visual Studio 2019 16.1"},
    TRelease{27905, "Visual Studio 2019 16.2"},
    TRelease{28105, "Visual Studio 2019 16.3"},
    TRelease{28314, "Visual Studio 2019 16.4"},
    TRelease{28610, "Visual Studio 2019 16.5"},
    TRelease{28805, "Visual Studio 2019 16.6"},
    TRelease{29110, "Visual Studio 2019 16.7"},
    TRelease{29333, "Visual Studio 2019 16.8"},
    TRelease{29910, "Visual Studio 2019 16.9"},
    TRelease{30037, "Visual Studio 2019 16.10"},
    TRelease{30133, "Visual Studio 2019 16.11"},
    TRelease{30705, "Visual Studio 2022 17.0"},
    TRelease{31104, "Visual Studio 2022 17.1"},
    TRelease{31328, "Visual Studio 2022 17.2"},
    TRelease{31629, "Visual Studio 2022 17.3"},
    TRelease{31933, "Visual Studio 2022 17.4"},
    TRelease{32215, "Visual Studio 2022 17.5"},
    TRelease{32532, "Visual Studio 2022 17.6"},
    TRelease{32822, "Visual Studio 2022 17.7"},
    TRelease{33130, "Visual Studio 2022 17.8"},
    TRelease{33519, "Visual Studio 2022 17.9"},
    TRelease{33808, "Visual Studio 2022 17.10"},
    TRelease{34120, "Visual Studio 2022 17.11"},
    TRelease{34433, "Visual Studio 2022 17.12"},
    TRelease{34808, "Visual Studio 2022 17.13"},
    TRelease{35207, "Visual Studio 2022 17.14 or later"},
};

std::optional<std::string_view> Msvc14Release(std::uint16_t build) {
    std::optional<std::string_view> release;  // none for previews before the first release
    for (const TRelease& row : Msvc14Releases)
        if (build >= row.FirstBuild) release = row.Name;
    return release;
}

TRichProduct Named(TRichTool tool, TToolset toolset, std::uint16_t build) {
    const TToolsetName name = NameOf(toolset);
    return {tool, name.Toolset, toolset == TToolset::Msvc14 ? Msvc14Release(build) : name.Release};
}

}  // namespace

TRichProduct RichProductOf(std::uint16_t productId, std::uint16_t build) {
    for (const TRow& row : EarlyIds) {
        if (productId < row.First || productId > row.Last) continue;
        TRichTool tool = row.Tool;
        if (tool == Alternating)
            tool = (productId - row.First) % 2 == 0 ? TRichTool::CCompiler : TRichTool::CppCompiler;
        return Named(tool, row.Toolset, build);
    }
    for (const TBlock& block : Blocks) {
        const auto size = BlockTools.size() + block.CompilerGroups * CompilerGroup.size();
        if (productId < block.First || productId >= block.First + size) continue;
        const std::size_t at = productId - block.First;
        const TRichTool tool = at < BlockTools.size()
                                   ? BlockTools[at]
                                   : CompilerGroup[(at - BlockTools.size()) % CompilerGroup.size()];
        return Named(tool, block.Toolset, build);
    }
    return {};
}

std::string_view RichToolText(TRichTool tool) {
    switch (tool) {
        case TRichTool::Unknown:
            return "unknown tool";
        case TRichTool::Imports:
            return "imports";
        case TRichTool::Linker:
            return "linker";
        case TRichTool::Exports:
            return "exports";
        case TRichTool::ImportLibrary:
            return "import library";
        case TRichTool::ResourceConverter:
            return "resource converter";
        case TRichTool::ResourceCompiler:
            return "resource compiler";
        case TRichTool::Assembler:
            return "assembler";
        case TRichTool::CCompiler:
            return "C compiler";
        case TRichTool::CppCompiler:
            return "C++ compiler";
        case TRichTool::MsilCompiler:
            return "MSIL code generator";
        case TRichTool::BasicCompiler:
            return "Basic compiler";
        case TRichTool::Compiler:
            return "compiler";
        case TRichTool::ObjectConverter:
            return "object converter";
        case TRichTool::ProfileConverter:
            return "profile converter";
        case TRichTool::AliasObject:
            return "alias object";
        case TRichTool::IlAssembler:
            return "IL assembler";
        case TRichTool::VisualBasic:
            return "Visual Basic";
    }
    return "unknown tool";
}

}  // namespace tarsik
