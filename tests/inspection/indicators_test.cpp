#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "inspection/image/ImageContext.h"
#include "inspection/indicators/ApiTables.h"
#include "inspection/indicators/IndicatorFacts.h"
#include "inspection/indicators/Indicators.h"
#include "tests/support/PeBuilder.h"
#include "tests/support/TestFiles.h"

using namespace tarsik;
using tarsik::test::TPeBuilder;
using Ids = std::vector<std::string>;

namespace {

constexpr std::uint32_t Code = 0x60000020;   // read, execute, code
constexpr std::uint32_t Data = 0xC0000040;   // read, write, initialised data
constexpr std::uint32_t Bss = 0xC0000080;    // read, write, uninitialised data
constexpr std::uint64_t Now = 1800000000;    // 2027
constexpr std::uint32_t Built = 1700000000;  // 2023

// An ordinary program: code then data, the entry point in the code, every mitigation on, a build
// time in the past, twelve imports, sections of ordinary entropy.
struct TFixture {
    TPeBuilder Builder;
    std::vector<std::optional<double>> Entropy{5.5, 3.0, std::nullopt};
    TImports Imports;
    TDataDirectories Directories;
    TIndicatorInput Input;

    TFixture() {
        Builder.Section(".text", 0x1000, 0x1000, 0x400, 0x200, Code)
            .Section(".data", 0x2000, 0x1000, 0x600, 0x200, Data)
            .Section(".bss", 0x3000, 0x20000, 0, 0, Bss)
            .EntryPoint(0x1010)
            .Field16(94, 0x4140)
            .Field32(8, Built)
            .Field16(92, 3)
            .FileSize(0x800);
        TImportedModule kernel;
        kernel.Name = "KERNEL32.dll";
        for (const char* name :
             {"ExitProcess", "GetModuleHandleW", "GetProcAddress", "LoadLibraryW", "Sleep",
              "VirtualProtect", "VirtualQuery", "GetLastError", "SetUnhandledExceptionFilter",
              "IsDebuggerPresent", "GetStartupInfoW", "GetCommandLineW"})
            kernel.AddByName(name, 0);
        Imports.Modules.push_back(std::move(kernel));
        Input.Now = Now;
        Input.Overlay = TOverlay{};
        Input.ComputedChecksum = 0x1234;
    }
    void Import(const std::string& module, std::initializer_list<const char*> names) {
        TImportedModule m;
        m.Name = module;
        for (const char* name : names) m.AddByName(name, 0);
        Imports.Modules.push_back(std::move(m));
    }
};

Ids Fired(TFixture& fixture, const std::vector<std::byte>& bytes, TImageReport& report) {
    const TMemorySource file(bytes);
    report = InspectImage(file);
    fixture.Directories = TImageContext(file, report).Directories();
    fixture.Input.Image = &report;
    fixture.Input.Directories = &fixture.Directories;
    fixture.Input.SectionEntropy = fixture.Entropy;
    fixture.Input.Imports = &fixture.Imports;
    Ids ids;
    for (const TIndicator& indicator : FindIndicators(fixture.Input))
        ids.emplace_back(indicator.Id);
    return ids;
}

struct TCase {
    const char* Name;
    std::function<void(TFixture&)> Change;
    Ids Fires;
};

}  // namespace

// Each rule beside the nearest case that must not fire it.
TEST(Indicators, EachRuleFiresAndItsNearMissDoesNot) {
    const std::vector<TCase> cases{
        {"an ordinary program", [](TFixture&) {}, {}},
        {"a writable, executable section",
         [](TFixture& f) {
             f.Builder.Section(".data", 0x4000, 0x100, 0x600, 0x200, Data | Code | 0x20000000);
         },
         {"section-writable-executable"}},
        {"the entry point in no section",
         [](TFixture& f) { f.Builder.EntryPoint(0x90000); },
         {"entry-outside-sections"}},
        {"no entry point at all (a resource DLL)",
         [](TFixture& f) { f.Builder.EntryPoint(0); },
         {}},
        {"the entry point in the data section",
         [](TFixture& f) { f.Builder.EntryPoint(0x2010); },
         {"entry-in-writable-section", "entry-outside-first-code-section"}},
        {"the entry point in the last section",
         [](TFixture& f) {
             f.Builder.Section("UPX1", 0x4000, 0x1000, 0x600, 0x200, Code).EntryPoint(0x4010);
             f.Entropy.push_back(5.0);
         },
         {"entry-in-last-section", "entry-outside-first-code-section", "section-unusual-name"}},
        {"a section of entropy 7.2",
         [](TFixture& f) { f.Entropy[1] = 7.2; },
         {"section-high-entropy"}},
        {"a section of entropy 7.19", [](TFixture& f) { f.Entropy[1] = 7.19; }, {}},
        {"code with no raw bytes and a large virtual size",
         [](TFixture& f) {
             f.Builder.Section(".text", 0x40000, 0x20000, 0, 0, Code);
             f.Entropy.push_back(std::nullopt);
         },
         {"section-empty-raw-large-virtual"}},
        {"a small empty code section",
         [](TFixture& f) {
             f.Builder.Section(".text", 0x40000, 0x1000, 0, 0, Code);
             f.Entropy.push_back(std::nullopt);
         },
         {}},
        {"an unusual section name",
         [](TFixture& f) {
             f.Builder.Section(".vmp0", 0x40000, 0x100, 0x600, 0x200, Data);
             f.Entropy.push_back(4.0);
         },
         {"section-unusual-name"}},
        {"a MinGW debug section by its long name",
         [](TFixture& f) {
             f.Builder.Section(".debug_info", 0x40000, 0x100, 0x600, 0x200, 0x42000040);
             f.Entropy.push_back(4.0);
         },
         {}},
        {"three imports and a compressed section",
         [](TFixture& f) {
             f.Imports.Modules[0].Functions.resize(3);
             f.Entropy[0] = 7.9;
         },
         {"section-high-entropy", "few-imports-packed"}},
        {"three imports and nothing compressed",
         [](TFixture& f) { f.Imports.Modules[0].Functions.resize(3); },
         {}},
        {"imports that inject code",
         [](TFixture& f) {
             f.Import("kernel32.dll",
                      {"VirtualAllocEx", "WriteProcessMemory", "CreateRemoteThread"});
         },
         {"imports-injection"}},
        {"one function that may serve injection alone",
         [](TFixture& f) { f.Import("kernel32.dll", {"WriteProcessMemory"}); },
         {}},
        {"imports that hide from a debugger",
         [](TFixture& f) { f.Import("kernel32.dll", {"CheckRemoteDebuggerPresent"}); },
         {"imports-anti-debug"}},
        {"a keyboard hook",
         [](TFixture& f) {
             f.Import("user32.dll", {"SetWindowsHookExW", "GetAsyncKeyState"});
         },
         {"imports-keyboard"}},
        {"a hook alone", [](TFixture& f) { f.Import("user32.dll", {"SetWindowsHookExA"}); }, {}},
        {"sockets by ordinal",
         [](TFixture& f) { f.Import("WS2_32.dll", {}); },
         {"imports-network"}},
        {"HTTP",
         [](TFixture& f) { f.Import("wininet.dll", {"InternetOpenUrlA"}); },
         {"imports-network"}},
        {"an import table that resolves nothing",
         [](TFixture& f) {
             f.Builder.Directory(1, 0x2000, 0x28);
             f.Imports.Modules[0].Functions.clear();
         },
         {"imports-resolve-nothing"}},
        {"an import table with functions",
         [](TFixture& f) { f.Builder.Directory(1, 0x2000, 0x28); },
         {}},
        {"an import entry past NumberOfRvaAndSizes, which the loader ignores",
         [](TFixture& f) {
             f.Builder.Directory(1, 0x2000, 0x28).RvaAndSizes(1);
             f.Imports.Modules[0].Functions.clear();
         },
         {}},
        {"a wrong checksum",
         [](TFixture& f) { f.Builder.Field32(88, 0x4321); },
         {"checksum-mismatch"}},
        {"a right checksum", [](TFixture& f) { f.Builder.Field32(88, 0x1234); }, {}},
        {"TLS callbacks", [](TFixture& f) { f.Input.TlsCallbacks = 2; }, {"tls-callbacks"}},
        {"a digest that does not match",
         [](TFixture& f) { f.Input.DigestMatches = false; },
         {"digest-mismatch"}},
        {"a digest that matches", [](TFixture& f) { f.Input.DigestMatches = true; }, {}},
        {"data appended after the image",
         [](TFixture& f) {
             f.Input.Overlay = TOverlay{TOverlayKind::AppendedData, {0x800, 16}, 16};
         },
         {"overlay-not-certificate"}},
        {"an overlay that is the certificate table",
         [](TFixture& f) {
             f.Input.Overlay = TOverlay{TOverlayKind::CertificateTable, {0x800, 16}, 0};
         },
         {}},
        {"ASLR, DEP and CFG off",
         [](TFixture& f) { f.Builder.Field16(94, 0); },
         {"aslr-off", "dep-off", "cfg-off"}},
        {"an EFI application without them",
         [](TFixture& f) { f.Builder.Field16(94, 0).Field16(92, 10); },
         {}},
        {"a build time of zero", [](TFixture& f) { f.Builder.Field32(8, 0); }, {"timestamp-zero"}},
        {"a build time in the future",
         [](TFixture& f) { f.Builder.Field32(8, 1900000000); },
         {"timestamp-future"}},
        {"a build time in 1992",
         [](TFixture& f) { f.Builder.Field32(8, 0x2A425E19); },
         {"timestamp-before-1995"}},
    };
    for (const TCase& c : cases) {
        TFixture fixture;
        c.Change(fixture);
        const std::vector<std::byte> bytes = fixture.Builder.Build();
        TImageReport report;
        Ids fired = Fired(fixture, bytes, report);
        Ids want = c.Fires;
        std::sort(fired.begin(), fired.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(fired, want) << c.Name;
    }
}

TEST(Indicators, EvidenceNamesTheRowAndTheFunctions) {
    TFixture fixture;
    fixture.Builder.EntryPoint(0x2010);
    fixture.Import("kernel32.dll", {"VirtualAllocEx", "WriteProcessMemory", "CreateRemoteThread"});
    const std::vector<std::byte> bytes = fixture.Builder.Build();
    TImageReport report;
    (void)Fired(fixture, bytes, report);
    const std::vector<TIndicator> found = FindIndicators(fixture.Input);
    const auto entry = std::find_if(found.begin(), found.end(), [](const TIndicator& i) {
        return i.Id == "entry-in-writable-section";
    });
    ASSERT_NE(entry, found.end());
    EXPECT_EQ(entry->Severity, TSeverity::High);
    EXPECT_EQ(entry->Place, TEvidencePlace::Sections);
    EXPECT_EQ(entry->Row, 1u);
    EXPECT_EQ(entry->Offset, 0x610u);
    EXPECT_EQ(entry->Evidence,
              "the entry point 0x2010 is in section 2 \".data\", read, write, initialised data");
    const auto inject = std::find_if(found.begin(), found.end(), [](const TIndicator& i) {
        return i.Id == "imports-injection";
    });
    ASSERT_NE(inject, found.end());
    EXPECT_EQ(inject->Place, TEvidencePlace::Imports);
    EXPECT_EQ(inject->Row, 1u);
    EXPECT_EQ(inject->Evidence,
              "kernel32.dll!VirtualAllocEx, kernel32.dll!WriteProcessMemory, "
              "kernel32.dll!CreateRemoteThread");
    // Every id a rule gives is among the listed ones.
    for (const TIndicator& i : found)
        EXPECT_NE(std::find(IndicatorIds().begin(), IndicatorIds().end(), i.Id),
                  IndicatorIds().end());
}

// How often each rule fires on the sample programs and on the corpus: printed for the record; the
// samples' plain programs (none of them packed or hostile) fire only what they have a reason to.
TEST(Indicators, SamplesAndCorpus) {
    auto count = [](const std::filesystem::path& dir, std::map<std::string, int>& counts,
                    std::map<std::string, std::vector<std::string>>* files) {
        for (const auto& path : test::FilesIn(dir)) {
            if (path.extension() == ".tsv" || path.extension() == ".md") continue;
            const std::vector<std::byte> bytes = test::ReadWholeFile(path);
            const TMemorySource file(bytes);
            const TIndicatorFacts facts = GatherIndicatorFacts(file, Now);
            std::set<std::string> seen;
            for (const TIndicator& i : FindIndicators(facts.Input())) seen.emplace(i.Id);
            for (const std::string& id : seen) {
                ++counts[id];
                if (files) (*files)[id].push_back(path.filename().string());
            }
        }
    };
    std::map<std::string, int> samples, corpus;
    std::map<std::string, std::vector<std::string>> sampleFiles;
    count(TARSIK_SAMPLES_DIR, samples, &sampleFiles);
    if (const auto dir = test::CorpusDir()) count(*dir, corpus, nullptr);
    for (const std::string_view id : IndicatorIds()) {
        const std::string key(id);
        std::cout << key << "\tsamples " << samples[key] << "\tcorpus " << corpus[key];
        if (samples[key] > 0 && samples[key] < 12) {
            std::cout << "\t(";
            for (const auto& f : sampleFiles[key]) std::cout << f << " ";
            std::cout << ")";
        }
        std::cout << "\n";
    }
    // None of the samples is packed, injects code or hides from a debugger.
    for (const char* never :
         {"section-writable-executable", "entry-outside-sections", "entry-in-writable-section",
          "few-imports-packed", "imports-injection", "imports-anti-debug", "imports-keyboard",
          "digest-mismatch", "timestamp-future"})
        EXPECT_EQ(samples[never], 0) << never;
}
