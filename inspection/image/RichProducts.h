#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarsik {

// What kind of tool a Rich header's product id stands for.
enum class TRichTool {
    Unknown,
    Imports,  // an import library's entries, counted per imported function
    Linker,
    Exports,            // the export file the linker or LIB made
    ImportLibrary,      // LIB making an import library
    ResourceConverter,  // CVTRES: a compiled resource file to an object
    ResourceCompiler,
    Assembler,  // MASM
    CCompiler,
    CppCompiler,
    MsilCompiler,      // link-time code generation of managed code
    BasicCompiler,     // the native code generator of Visual Basic
    Compiler,          // a compiler of a language the id does not tell
    ObjectConverter,   // CVTOMF: OMF objects to COFF
    ProfileConverter,  // CVTPGD: profile-guided optimisation data
    AliasObject,
    IlAssembler,
    VisualBasic,
};

// A product id named: its tool, the Microsoft toolset it belongs to ("MSVC 14.x"; empty when
// unknown), and the Visual Studio release that shipped that build, where the id and the build
// tell it.
struct TRichProduct {
    TRichTool Tool = TRichTool::Unknown;
    std::string_view Toolset;
    std::optional<std::string_view> Release;
};

TRichProduct RichProductOf(std::uint16_t productId, std::uint16_t build);

// "linker", "C++ compiler", ...
std::string_view RichToolText(TRichTool tool);

}  // namespace tarsik
