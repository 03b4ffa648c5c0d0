#include "inspection/code/EntryCode.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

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

// The register number (0 to 30) of an ARM64 general register, X or W.
std::optional<unsigned> Arm64Register(unsigned reg, bool xOnly) {
    if (reg >= ARM64_REG_X0 && reg <= ARM64_REG_X28) return reg - ARM64_REG_X0;
    if (reg == ARM64_REG_X29) return 29;
    if (reg == ARM64_REG_X30) return 30;
    if (!xOnly && reg >= ARM64_REG_W0 && reg <= ARM64_REG_W30) return reg - ARM64_REG_W0;
    return std::nullopt;
}

// What a straight run of ARM64 code tells of its registers, enough to follow the way it calls an
// import: "adrp xN, page" (and "add xN, xN, #low"), "ldr xN, [xN, #offset]", "blr xN" or "br xN".
class TArm64Registers {
public:
    // Follows one instruction; for a blr or br through a register loaded from a known address,
    // that address (the import's slot, when it is one).
    std::optional<std::uint64_t> Step(csh handle, const cs_insn& insn) {
        const cs_arm64& detail = insn.detail->arm64;
        const auto& op = detail.operands;
        const auto xReg = [&](std::uint8_t i) {
            return op[i].type == ARM64_OP_REG ? Arm64Register(op[i].reg, true) : std::nullopt;
        };
        std::optional<unsigned> written;
        TValue value;
        std::optional<std::uint64_t> slot;
        if (insn.id == ARM64_INS_ADRP && detail.op_count == 2 && xReg(0) &&
            op[1].type == ARM64_OP_IMM) {
            written = xReg(0);
            value.Address = static_cast<std::uint64_t>(op[1].imm);
        } else if (insn.id == ARM64_INS_ADD && detail.op_count == 3 && xReg(0) && xReg(1) &&
                   op[2].type == ARM64_OP_IMM && op[2].shift.value < 64 &&
                   (op[2].shift.type == ARM64_SFT_INVALID || op[2].shift.type == ARM64_SFT_LSL)) {
            written = xReg(0);
            if (const auto from = values_[*xReg(1)].Address)
                value.Address =
                    *from + (static_cast<std::uint64_t>(op[2].imm) << op[2].shift.value);
        } else if (insn.id == ARM64_INS_LDR && detail.op_count == 2 && xReg(0) &&
                   op[1].type == ARM64_OP_MEM && !detail.writeback &&
                   op[1].mem.index == ARM64_REG_INVALID) {
            written = xReg(0);
            if (const auto base = Arm64Register(op[1].mem.base, true))
                if (const auto from = values_[*base].Address)
                    value.LoadedFrom = *from + static_cast<std::uint64_t>(
                                                   static_cast<std::int64_t>(op[1].mem.disp));
        } else if ((insn.id == ARM64_INS_BLR || insn.id == ARM64_INS_BR) && detail.op_count == 1 &&
                   xReg(0)) {
            slot = values_[*xReg(0)].LoadedFrom;
        }
        // Whatever else the instruction writes is no longer known.
        cs_regs reads, writes;
        std::uint8_t readCount = 0, writeCount = 0;
        if (cs_regs_access(handle, &insn, reads, &readCount, writes, &writeCount) == CS_ERR_OK) {
            for (std::uint8_t i = 0; i < writeCount; ++i)
                if (const auto reg = Arm64Register(writes[i], false)) values_[*reg] = {};
        } else {
            values_ = {};
        }
        if (written) values_[*written] = value;
        const bool call = insn.id == ARM64_INS_BL || insn.id == ARM64_INS_BLR;
        const bool away =
            insn.id == ARM64_INS_BR || insn.id == ARM64_INS_RET ||
            (insn.id == ARM64_INS_B && (detail.cc == ARM64_CC_INVALID || detail.cc == ARM64_CC_AL));
        if (call) {
            // The callee may change x0 to x18 (x16 and x17 on the way, in a veneer).
            for (unsigned reg = 0; reg <= 18; ++reg) values_[reg] = {};
        } else if (away) {
            // The code after it is reached from elsewhere, with other values.
            values_ = {};
        }
        return slot;
    }

private:
    struct TValue {
        std::optional<std::uint64_t> Address;     // the register holds this address
        std::optional<std::uint64_t> LoadedFrom;  // it holds the 8 bytes read from this address
    };
    std::array<TValue, 31> values_{};
};

// The slot an ARM64 import thunk at this address reads its target from ("adrp x16, page",
// "ldr x16, [x16, #offset]", "br x16"), its few instructions read through the file's reader.
std::optional<std::uint64_t> Arm64ThunkSlot(const TImageContext& image, csh handle,
                                            std::uint64_t address) {
    const std::uint64_t base = image.Headers().ImageBase();
    if (address < base || address - base > 0xFFFFFFFFu) return std::nullopt;
    const TMappedRva mapped = image.Map().Map(static_cast<std::uint32_t>(address - base));
    if (mapped.Place != TRvaPlace::Section && mapped.Place != TRvaPlace::Headers)
        return std::nullopt;
    constexpr std::size_t ThunkInstructions = 4;
    std::array<std::byte, ThunkInstructions * 4> bytes;
    const auto size = static_cast<std::size_t>(
        std::min<std::uint64_t>(mapped.Contiguous, bytes.size()) & ~std::uint64_t{3});
    if (!image.Reader().Read(mapped.FileOffset, std::span(bytes).first(size))) return std::nullopt;
    const std::unique_ptr<cs_insn, void (*)(cs_insn*)> insn(cs_malloc(handle),
                                                            [](cs_insn* i) { cs_free(i, 1); });
    const auto* at = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t left = size;
    TArm64Registers registers;
    while (cs_disasm_iter(handle, &at, &left, &address, insn.get())) {
        if (insn->detail == nullptr) break;
        if (const auto slot = registers.Step(handle, *insn)) return slot;
        if (cs_insn_group(handle, insn.get(), CS_GRP_JUMP) ||
            cs_insn_group(handle, insn.get(), CS_GRP_CALL) ||
            cs_insn_group(handle, insn.get(), CS_GRP_RET))
            break;
    }
    return std::nullopt;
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
    TArm64Registers registers;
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
        // A blr or br through a register the code before loaded: the slot it was loaded from.
        if (arch == CS_ARCH_ARM64 && insn->detail != nullptr)
            if (const auto slot = registers.Step(capstone.Handle, *insn)) out.Target = *slot;
        if (out.Target) {
            out.TargetFileOffset = offsetOf(*out.Target);
            out.TargetImport = importAt(*out.Target);
            // A call to a "jmp [slot]" thunk (on ARM64, an adrp, ldr and br) is a call of the
            // import the slot holds.
            if (out.TargetImport.empty() && out.TargetFileOffset) {
                const auto slot = arch == CS_ARCH_X86
                                      ? ThunkSlot(image, *out.TargetFileOffset, *out.Target)
                                      : Arm64ThunkSlot(image, capstone.Handle, *out.Target);
                if (slot) out.TargetImport = importAt(*slot);
            }
        }
        code.Instructions.push_back(std::move(out));
    }
    code.EndedEarly = code.Instructions.size() < count;
    return code;
}

}  // namespace tarsik
