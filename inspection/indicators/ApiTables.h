#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarsik {

// Small named lists of imported functions and modules that say what a program can do. A table
// fires when the weights of what a file imports from it add up to 2: a function that ordinary
// runtimes import too (the C runtime of Visual C++ calls IsDebuggerPresent) weighs 1, one that
// hardly any program needs but for that purpose weighs 2.
//
// Sources: Microsoft's Win32 and native API documentation (learn.microsoft.com, the functions'
// own pages), and MITRE ATT&CK, which lists each of these uses: T1055 Process Injection (and its
// sub-techniques .001 DLL injection, .002 PE injection, .004 APC injection, .012 process
// hollowing), T1622 Debugger Evasion, T1056.001 Keylogging, T1071 Application Layer Protocol and
// T1105 Ingress Tool Transfer.
struct TApiEntry {
    std::string_view Name;  // without the A/W suffix where there are both
    std::uint8_t Weight;
};

struct TApiTable {
    std::string_view Id;        // the indicator's id
    std::string_view Sentence;  // what importing them says
    std::span<const TApiEntry> Functions;
    std::span<const std::string_view> Modules;  // importing the module at all weighs 2
};

std::span<const TApiTable> ApiTables();

}  // namespace tarsik
