#include "inspection/code/EntryCode.h"

#include <algorithm>
#include <array>
#include <memory>

#include <capstone/capstone.h>

#include "inspection/directories/Imports.h"
#include "inspection/io/ByteReader.h"

namespace tarsik {

namespace {

constexpr std::size_t LongestInstruction = 15;  // x86; ARM64 instructions are 4 bytes

// The import address slots of the import and delay-load directories, to name the targets of calls
// and jumps that read their address from one. Only the descriptors are held; a slot's name is
// read when an instruction asks for it.
class TImportSlots {
public:
    explicit TImportSlots(const TImageContext& image) : image_(image) {
        if (!image.IsPe()) return;
        width_ = image.Is64Bit() ? 8 : 4;
        if (const auto directory = image.Directory(TDirectory::Import))
            for (std::uint32_t i = 0; tables_.size() < MaxImportModules; ++i) {
                std::array<std::byte, 20> descriptor;
                if (!image.ReadWhole(directory->VirtualAddress + i * 20, descriptor)) break;
                const ByteReader reader(descriptor);
                if (reader.U32(12) == 0 || reader.U32(16) == 0) break;
                const std::uint32_t lookup = reader.U32(0) != 0 ? reader.U32(0) : reader.U32(16);
                tables_.push_back({reader.U32(16), lookup, reader.U32(12), 0});
            }
        if (const auto directory = image.Directory(TDirectory::DelayImport))
            for (std::uint32_t i = 0; tables_.size() < 2 * MaxImportModules; ++i) {
                std::array<std::byte, 32> descriptor;
                if (!image.ReadWhole(directory->VirtualAddress + i * 32, descriptor)) break;
                const ByteReader reader(descriptor);
                if (reader.U32(4) == 0) break;
                // The old layout holds virtual addresses rather than RVAs.
                const std::uint64_t base =
                    (reader.U32(0) & 1) != 0 ? 0 : image.Headers().ImageBase();
                const auto field = [&](std::size_t at) {
                    return static_cast<std::uint32_t>(reader.U32(at) - base);
                };
                tables_.push_back({field(12), field(16), field(4), base});
            }
        std::sort(tables_.begin(), tables_.end(),
                  [](const TTable& a, const TTable& b) { return a.Addresses < b.Addresses; });
    }

    // "module!function" (or "module!#ordinal") when rva is an import's address slot.
    std::string NameAt(std::uint32_t rva) const {
        auto after = std::upper_bound(
            tables_.begin(), tables_.end(), rva,
            [](std::uint32_t value, const TTable& table) { return value < table.Addresses; });
        if (after == tables_.begin()) return {};
        const TTable& table = *(after - 1);
        const std::uint32_t into = rva - table.Addresses;
        if (into % width_ != 0 || into / width_ >= MaxImportedFunctions) return {};
        const std::uint32_t index = into / width_;
        // Every thunk before the slot is part of the list: none of them ends it.
        const auto thunk = [&](std::uint32_t i) -> std::optional<std::uint64_t> {
            std::array<std::byte, 8> bytes{};
            if (!image_.ReadWhole(table.Lookup + i * width_, std::span(bytes).first(width_)))
                return std::nullopt;
            return ByteReader(bytes).U64(0);
        };
        const std::optional<std::uint64_t> value = thunk(index);
        if (!value || *value == 0) return {};
        const std::uint64_t ordinalFlag = std::uint64_t{1} << (width_ * 8 - 1);
        std::string module = "?";
        if (const auto name = image_.AsciiZAt(table.Name, MaxImportNameLength)) module = name->Text;
        if ((*value & ordinalFlag) != 0) return module + "!#" + std::to_string(*value & 0xFFFF);
        const auto nameRva = static_cast<std::uint32_t>((*value - table.Base) & 0x7FFFFFFF);
        const auto name = image_.AsciiZAt(nameRva + 2, MaxImportNameLength);
        return name ? module + "!" + name->Text : std::string();
    }

private:
    struct TTable {
        std::uint32_t Addresses;  // the address slots the loader fills
        std::uint32_t Lookup;     // what names them
        std::uint32_t Name;       // the module's name
        std::uint64_t Base;       // subtracted from each name's address
    };
    const TImageContext& image_;
    std::vector<TTable> tables_;
    std::uint32_t width_ = 4;
};

struct TCapstone {
    csh Handle = 0;
    ~TCapstone() {
        if (Handle != 0) cs_close(&Handle);
    }
};

// The address a "jmp [slot]" thunk at this file offset reads its target from.
std::optional<std::uint64_t> ThunkSlot(const TImageContext& image, std::uint64_t fileOffset,
                                       std::uint64_t address) {
    std::array<std::byte, 6> bytes;
    if (!image.Reader().Read(fileOffset, bytes)) return std::nullopt;
    const ByteReader reader(bytes);
    if (reader.U8(0) != 0xFF || reader.U8(1) != 0x25) return std::nullopt;
    const std::uint32_t displacement = reader.U32(2);
    if (!image.Is64Bit()) return displacement;
    return address + 6 +
           static_cast<std::uint64_t>(
               static_cast<std::int64_t>(static_cast<std::int32_t>(displacement)));
}

}  // namespace

bool DisassemblyAvailable() { return true; }

TEntryCode DisassembleEntry(const TImageContext& image, std::size_t count) {
    TEntryCode code;
    if (!image.IsPe()) return code;
    const THeaderFields& headers = image.Headers();
    const std::uint64_t base = headers.ImageBase();
    const std::uint32_t entry = headers.AddressOfEntryPoint();
    code.EntryAddress = base + entry;
    cs_arch arch{};
    cs_mode mode{};
    switch (headers.Machine()) {
        case 0x014C:
            arch = CS_ARCH_X86, mode = CS_MODE_32, code.Architecture = "x86";
            break;
        case 0x8664:
            arch = CS_ARCH_X86, mode = CS_MODE_64, code.Architecture = "x64";
            break;
        case 0xAA64:
            arch = CS_ARCH_ARM64, mode = CS_MODE_ARM, code.Architecture = "ARM64";
            break;
        default:
            code.State = TEntryCodeState::UnknownMachine;
            return code;
    }
    if (entry == 0) {
        code.State = TEntryCodeState::NoEntryPoint;
        return code;
    }
    const TMappedRva mapped = image.Map().Map(entry);
    if (mapped.Place == TRvaPlace::ZeroFilled) {
        code.State = TEntryCodeState::ZeroFilled;
        return code;
    }
    if (mapped.Place == TRvaPlace::NoSection || mapped.Contiguous == 0) {
        code.State = TEntryCodeState::OutsideFile;
        return code;
    }
    count = std::min(count, MaxEntryInstructions);
    const auto size = static_cast<std::size_t>(
        std::min<std::uint64_t>(mapped.Contiguous, count * LongestInstruction));
    std::vector<std::byte> bytes(size);
    if (!image.Reader().Read(mapped.FileOffset, bytes)) {
        code.State = TEntryCodeState::OutsideFile;
        return code;
    }
    TCapstone capstone;
    if (cs_open(arch, mode, &capstone.Handle) != CS_ERR_OK) {
        code.State = TEntryCodeState::Unavailable;
        return code;
    }
    cs_option(capstone.Handle, CS_OPT_DETAIL, CS_OPT_ON);
    const std::unique_ptr<cs_insn, void (*)(cs_insn*)> insn(cs_malloc(capstone.Handle),
                                                            [](cs_insn* i) { cs_free(i, 1); });
    const TImportSlots slots(image);
    const auto* at = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t left = bytes.size();
    std::uint64_t address = code.EntryAddress;
    // The file offset of a virtual address, when the file holds it.
    const auto offsetOf = [&](std::uint64_t va) -> std::optional<std::uint64_t> {
        if (va < base || va - base > 0xFFFFFFFFu) return std::nullopt;
        const TMappedRva target = image.Map().Map(static_cast<std::uint32_t>(va - base));
        if (target.Place != TRvaPlace::Headers && target.Place != TRvaPlace::Section)
            return std::nullopt;
        return target.FileOffset;
    };
    const auto importAt = [&](std::uint64_t va) -> std::string {
        if (va < base || va - base > 0xFFFFFFFFu) return {};
        return slots.NameAt(static_cast<std::uint32_t>(va - base));
    };
    code.State = TEntryCodeState::Disassembled;
    while (code.Instructions.size() < count) {
        const std::uint64_t start = address;
        if (!cs_disasm_iter(capstone.Handle, &at, &left, &address, insn.get())) break;
        TInstruction out;
        out.Address = start;
        out.FileOffset = mapped.FileOffset + (start - code.EntryAddress);
        for (std::size_t i = 0; i < insn->size; ++i) out.Bytes.push_back(std::byte{insn->bytes[i]});
        out.Mnemonic = insn->mnemonic;
        out.Operands = insn->op_str;
        const bool branch = cs_insn_group(capstone.Handle, insn.get(), CS_GRP_CALL) ||
                            cs_insn_group(capstone.Handle, insn.get(), CS_GRP_JUMP);
        if (branch && insn->detail != nullptr) {
            if (arch == CS_ARCH_X86 && insn->detail->x86.op_count == 1) {
                const cs_x86_op& op = insn->detail->x86.operands[0];
                if (op.type == X86_OP_IMM) {
                    out.Target = static_cast<std::uint64_t>(op.imm);
                } else if (op.type == X86_OP_MEM && op.mem.index == X86_REG_INVALID) {
                    // The slot the target is read from: RIP-relative or absolute.
                    if (op.mem.base == X86_REG_RIP)
                        out.Target = address + static_cast<std::uint64_t>(op.mem.disp);
                    else if (op.mem.base == X86_REG_INVALID)
                        out.Target = static_cast<std::uint64_t>(op.mem.disp) &
                                     (mode == CS_MODE_32 ? 0xFFFFFFFFu : ~std::uint64_t{0});
                }
            } else if (arch == CS_ARCH_ARM64) {
                for (std::uint8_t i = 0; i < insn->detail->arm64.op_count; ++i)
                    if (insn->detail->arm64.operands[i].type == ARM64_OP_IMM)
                        out.Target =
                            static_cast<std::uint64_t>(insn->detail->arm64.operands[i].imm);
            }
        }
        if (out.Target) {
            out.TargetFileOffset = offsetOf(*out.Target);
            out.TargetImport = importAt(*out.Target);
            // A call to a "jmp [slot]" thunk is a call of the import the slot holds.
            if (out.TargetImport.empty() && out.TargetFileOffset && arch == CS_ARCH_X86)
                if (const auto slot = ThunkSlot(image, *out.TargetFileOffset, *out.Target))
                    out.TargetImport = importAt(*slot);
        }
        code.Instructions.push_back(std::move(out));
    }
    code.EndedEarly = code.Instructions.size() < count;
    return code;
}

}  // namespace tarsik
