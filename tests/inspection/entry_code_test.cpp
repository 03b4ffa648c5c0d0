// The entry point's code: Capstone's reading against objdump's on the sample programs, the import
// names of call and jump targets, and the entry points that have no code to show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "inspection/code/EntryCode.h"
#include "inspection/image/ImageContext.h"
#include "tests/support/PeBuilder.h"
#include "tests/support/SectionImage.h"

using namespace tarsik;
namespace fs = std::filesystem;

namespace {

std::vector<std::byte> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::byte> bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

struct TListed {
    std::uint64_t Address;
    std::string Bytes;  // "48 83 ec 28"
};

// objdump's instructions from address on, through the next `span` bytes; `tool` is GNU objdump
// or LLVM's, which also reads ARM64 files.
std::vector<TListed> Objdump(const fs::path& path, std::uint64_t address, std::uint64_t span,
                             const char* tool = "objdump -d") {
    char command[1024];
    std::snprintf(command, sizeof command,
                  "%s --start-address=0x%llx --stop-address=0x%llx '%s' 2>/dev/null", tool,
                  static_cast<unsigned long long>(address),
                  static_cast<unsigned long long>(address + span), path.string().c_str());
    std::vector<TListed> listed;
#ifdef _WIN32
    (void)command;  // objdump is run on the build machine only
    return listed;
#else
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) return listed;
    const std::regex line(R"(^\s*([0-9a-f]+):[\t ]([0-9a-f ]+?)\s*(\t.*)?$)");
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::smatch match;
        if (!std::regex_match(text, match, line)) continue;
        const std::uint64_t at = std::stoull(match[1], nullptr, 16);
        // Bytes past seven go on a line of their own, without a mnemonic.
        if (!match[3].matched && !listed.empty())
            listed.back().Bytes += " " + match[2].str();
        else
            listed.push_back({at, match[2]});
    }
    pclose(pipe);
    return listed;
#endif
}

std::string HexBytes(const std::vector<std::byte>& bytes) {
    std::string text;
    char hex[4];
    for (const std::byte b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", std::to_integer<unsigned>(b));
        if (!text.empty()) text += ' ';
        text += hex;
    }
    return text;
}

TEST(EntryCode, SamplesReadAsObjdumpReadsThem) {
    if (!DisassemblyAvailable()) GTEST_SKIP() << "built without Capstone";
#ifdef _WIN32
    GTEST_SKIP() << "objdump is run on the build machine only";
#endif
    if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no objdump";
    std::size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(TARSIK_SAMPLES_DIR)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".exe" && ext != ".dll" && ext != ".efi") continue;
        const auto bytes = ReadFile(entry.path());
        const TMemorySource file(bytes);
        const TImageReport report = InspectImage(file);
        const TImageContext image(file, report);
        const TEntryCode code = DisassembleEntry(image, DefaultEntryInstructions);
        if (code.State != TEntryCodeState::Disassembled) continue;
        ASSERT_FALSE(code.Instructions.empty()) << entry.path();
        const auto listed = Objdump(entry.path(), code.EntryAddress, 0x1000);
        ASSERT_FALSE(listed.empty()) << entry.path();
        // Far more bytes than 64 instructions take, so that none is cut by the stop address.
        const std::size_t n = std::min(code.Instructions.size(), listed.size());
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(code.Instructions[i].Address, listed[i].Address) << entry.path() << " #" << i;
            EXPECT_EQ(HexBytes(code.Instructions[i].Bytes), listed[i].Bytes)
                << entry.path() << " #" << i;
        }
        ++compared;
    }
    EXPECT_GE(compared, 20u);
}

TEST(EntryCode, ImportTargetsAreNamed) {
    if (!DisassemblyAvailable()) GTEST_SKIP() << "built without Capstone";
    // A .NET program's entry point is one jump through mscoree's slot.
    const auto bytes = ReadFile(fs::path(TARSIK_SAMPLES_DIR) / "mcs-x86-console.exe");
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    const TEntryCode code = DisassembleEntry(TImageContext(file, report), 1);
    ASSERT_EQ(code.Instructions.size(), 1u);
    EXPECT_EQ(code.Instructions[0].Mnemonic, "jmp");
    EXPECT_EQ(code.Instructions[0].TargetImport, "mscoree.dll!_CorExeMain");
}

// ARM64 calls an import through a register: "adrp xN, page", "ldr xN, [xN, #offset]" (or an add
// first), then "blr xN" or "br xN", in the code itself or in a thunk that a bl reaches.
TEST(EntryCode, Arm64ImportCallsAreNamed) {
    if (!DisassemblyAvailable()) GTEST_SKIP() << "built without Capstone";
    test::TSectionImage image(true);
    constexpr std::uint64_t Base = 0x140000000;
    image.Builder().Field16(4, 0xAA64).Field64(48, Base).EntryPoint(0x1000);
    image.PutBytes(0x1000, {
                               0x10, 0x00, 0x00, 0x90,  // 1000 adrp x16, page of 1000
                               0x10, 0x82, 0x41, 0xF9,  // 1004 ldr x16, [x16, #0x300]
                               0x00, 0x02, 0x3F, 0xD6,  // 1008 blr x16
                               0x0D, 0x00, 0x00, 0x94,  // 100C bl 1040 (the thunk)
                               0x13, 0x00, 0x00, 0x90,  // 1010 adrp x19, page of 1000
                               0x73, 0x22, 0x0C, 0x91,  // 1014 add x19, x19, #0x308
                               0x73, 0x02, 0x40, 0xF9,  // 1018 ldr x19, [x19]
                               0x00, 0x02, 0x3F, 0xD6,  // 101C blr x16: the calls changed x16
                               0x0A, 0x00, 0x00, 0x90,  // 1020 adrp x10, page of 1000
                               0xEA, 0x03, 0x00, 0xAA,  // 1024 mov x10, x0
                               0x4A, 0x81, 0x41, 0xF9,  // 1028 ldr x10, [x10, #0x300]
                               0x40, 0x01, 0x3F, 0xD6,  // 102C blr x10: not the slot
                               0x60, 0x02, 0x1F, 0xD6,  // 1030 br x19: kept over the calls
                               0x60, 0x02, 0x3F, 0xD6,  // 1034 blr x19: reached from elsewhere
                               0xC0, 0x03, 0x5F, 0xD6,  // 1038 ret
                               0x1F, 0x20, 0x03, 0xD5,  // 103C nop
                               0x10, 0x00, 0x00, 0x90,  // 1040 adrp x16, page of 1000
                               0x10, 0x8A, 0x41, 0xF9,  // 1044 ldr x16, [x16, #0x310]
                               0x00, 0x02, 0x1F, 0xD6,  // 1048 br x16
                           });
    // One module, its names' list at 0x1280 and its address slots at 0x1300.
    image.Directory(1, 0x1200, 40);
    image.Put32(0x1200, 0x1280).Put32(0x120C, 0x1380).Put32(0x1210, 0x1300);
    for (const std::uint32_t table : {0x1280u, 0x1300u})
        image.Put64(table, 0x1400).Put64(table + 8, 0x1410).Put64(table + 16, 0x1420);
    image.PutText(0x1380, "KERNEL32.dll");
    image.PutText(0x1402, "ExitProcess").PutText(0x1412, "GetTickCount").PutText(0x1422, "Sleep");

    const TEntryCode code = DisassembleEntry(image.Context(), 19);
    ASSERT_EQ(code.State, TEntryCodeState::Disassembled);
    ASSERT_EQ(code.Architecture, "ARM64");
    ASSERT_EQ(code.Instructions.size(), 19u);
    const struct {
        std::uint32_t Rva;
        std::string Mnemonic;
        std::optional<std::uint32_t> Target;  // an RVA
        std::string Import;
    } expected[] = {
        {0x1008, "blr", 0x1300, "KERNEL32.dll!ExitProcess"},
        {0x100C, "bl", 0x1040, "KERNEL32.dll!Sleep"},
        {0x101C, "blr", std::nullopt, ""},
        {0x102C, "blr", std::nullopt, ""},
        {0x1030, "br", 0x1308, "KERNEL32.dll!GetTickCount"},
        {0x1034, "blr", std::nullopt, ""},
        {0x1048, "br", 0x1310, "KERNEL32.dll!Sleep"},
    };
    for (const auto& e : expected) {
        const auto i =
            std::find_if(code.Instructions.begin(), code.Instructions.end(),
                         [&](const TInstruction& x) { return x.Address == Base + e.Rva; });
        ASSERT_NE(i, code.Instructions.end()) << std::hex << e.Rva;
        EXPECT_EQ(i->Mnemonic, e.Mnemonic) << std::hex << e.Rva;
        EXPECT_EQ(i->Target, e.Target ? std::optional(Base + *e.Target) : std::nullopt)
            << std::hex << e.Rva;
        EXPECT_EQ(i->TargetImport, e.Import) << std::hex << e.Rva;
    }
    // The slot lies in the file, so a click on the target goes there.
    EXPECT_EQ(code.Instructions[2].TargetFileOffset, test::TSectionImage::RawOffset + 0x300);

#ifndef _WIN32
    if (std::system("llvm-objdump --version >/dev/null 2>&1") != 0) return;
    // LLVM's reading of the same instructions (-D: the section is not marked as code).
    const fs::path path = fs::temp_directory_path() / "tarsik-arm64-entry-test.exe";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.Bytes().data()),
                  static_cast<std::streamsize>(image.Bytes().size()));
    }
    const auto listed = Objdump(path, code.EntryAddress, 19 * 4, "llvm-objdump -D");
    fs::remove(path);
    ASSERT_EQ(listed.size(), code.Instructions.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(code.Instructions[i].Address, listed[i].Address) << i;
        EXPECT_EQ(HexBytes(code.Instructions[i].Bytes), listed[i].Bytes) << i;
    }
#endif
}

TEST(EntryCode, EntryPointsWithoutCodeSaySo) {
    if (!DisassemblyAvailable()) GTEST_SKIP() << "built without Capstone";
    const struct {
        std::uint32_t Entry;
        std::uint16_t Machine;
        TEntryCodeState State;
    } cases[] = {
        {0x1000, 0x014C, TEntryCodeState::Disassembled},
        {0x1900, 0x014C, TEntryCodeState::ZeroFilled},  // past the raw data, inside the section
        {0x9000, 0x014C, TEntryCodeState::OutsideFile},
        {0, 0x014C, TEntryCodeState::NoEntryPoint},
        {0x1000, 0x01C4, TEntryCodeState::UnknownMachine},  // ARMv7 Thumb
    };
    for (const auto& c : cases) {
        const auto bytes = test::TPeBuilder()
                               .DataSection()
                               .EntryPoint(c.Entry)
                               .Field16(4, c.Machine)
                               .BytesAt(test::TPeBuilder::DataOffset, {0x55, 0x89, 0xE5, 0xC3})
                               .FileSize(0xA00)
                               .Build();
        const TMemorySource file(bytes);
        const TImageReport report = InspectImage(file);
        const TEntryCode code = DisassembleEntry(TImageContext(file, report), 3);
        EXPECT_EQ(code.State, c.State) << std::hex << c.Entry;
        if (c.State == TEntryCodeState::Disassembled) {
            ASSERT_EQ(code.Instructions.size(), 3u);
            EXPECT_EQ(code.Instructions[0].Mnemonic, "push");
            EXPECT_EQ(code.Instructions[2].Mnemonic, "ret");
        }
    }
}

}  // namespace
