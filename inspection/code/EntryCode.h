#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/image/ImageContext.h"

namespace tarsik {

// Why there is, or is no, code to show at the entry point.
enum class TEntryCodeState {
    Disassembled,
    NotPe,           // the file is no PE image
    NoEntryPoint,    // AddressOfEntryPoint is 0 (a DLL without one)
    OutsideFile,     // the entry point maps to no byte of the file
    ZeroFilled,      // it lies where the loader puts only zeros
    UnknownMachine,  // a processor the disassembler is not asked to read
    Unavailable,     // this build has no disassembler
};

struct TInstruction {
    std::uint64_t Address = 0;     // virtual address, ImageBase included
    std::uint64_t FileOffset = 0;  // of its first byte
    std::vector<std::byte> Bytes;
    std::string Mnemonic;
    std::string Operands;
    // Where a call or jump goes, when the instruction says so: the address itself, or the address
    // slot it reads the target from.
    std::optional<std::uint64_t> Target;
    std::optional<std::uint64_t> TargetFileOffset;  // where Target lies in the file, if it does
    std::string TargetImport;  // "KERNEL32.dll!ExitProcess" when the target is an import

    bool operator==(const TInstruction&) const = default;
};

struct TEntryCode {
    TEntryCodeState State = TEntryCodeState::NotPe;
    std::string Architecture;  // "x86", "x64", "ARM64"
    std::uint64_t EntryAddress = 0;
    std::vector<TInstruction> Instructions;
    // The bytes ran out, or stopped decoding, before the count asked for was reached.
    bool EndedEarly = false;
};

inline constexpr std::size_t DefaultEntryInstructions = 64;
inline constexpr std::size_t MaxEntryInstructions = 4096;

// Whether this build can disassemble.
bool DisassemblyAvailable();

// The first count instructions (at most MaxEntryInstructions) at the entry point, read from the
// file bytes that the entry point's run holds.
TEntryCode DisassembleEntry(const TImageContext& image, std::size_t count);

// A sentence for a state other than Disassembled, for both faces to show.
std::string_view EntryCodeStateText(TEntryCodeState state);

}  // namespace tarsik
