#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarsik {

// What a finding says made or wrapped the file.
// Language names the source language where its compiler is another's (Rust through LLVM);
// Bundler a program carried with its run-time in one file (PyInstaller, Node, .NET single-file);
// Protector a packer whose aim is to hinder reading the code, not to make it smaller.
enum class TDetectionKind {
    Compiler,
    Linker,
    Runtime,
    Library,
    Installer,
    Packer,
    Loader,
    Format,
    Language,
    Bundler,
    Protector
};

// "compiler", "linker", ... as the reports write the kind.
std::string_view KindName(TDetectionKind kind);

// One thing the file's own structure shows about its making, with what shows it.
struct TDetection {
    TDetectionKind Kind = TDetectionKind::Format;
    std::string Name;                    // "Go", "GNU ld", "NSIS", ...
    std::optional<std::string> Version;  // only where the file records one
    // Where in the file, and what was found there. Texts from the file (section names, versions)
    // are taken byte for byte, as section names are everywhere.
    std::string Evidence;
    bool operator==(const TDetection&) const = default;
};

}  // namespace tarsik
