// A program signed at test time with a throwaway key, as tarsik-cli reports its signature.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "CliRun.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace tarsik::test {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::optional<fs::path> FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && fs::exists(fs::path(dir) / name)) return fs::path(dir) / name;
    return std::nullopt;
}

int RunTool(const fs::path& program, const std::vector<std::string>& args, const TTempDir& dir) {
    return RunProcess(program, args, dir.Path(),
                      {"/dev/null", dir.Path() / "tool.out", dir.Path() / "tool.err"});
}

TEST(SignedFile, SignerIssuerAndTheDigestBeforeAndAfterAByteChanged) {
    const auto openssl = FindProgram("openssl");
    const auto osslsigncode = FindProgram("osslsigncode");
    if (!openssl || !osslsigncode) GTEST_SKIP() << "openssl or osslsigncode is not installed";
    TTempDir dir;
    ASSERT_EQ(
        RunTool(*openssl,
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
                 "cert.pem", "-days", "2", "-subj", "/C=DE/O=Tarsik Tests/CN=Throwaway Signer"},
                dir),
        0);
    ASSERT_EQ(RunTool(*osslsigncode,
                      {"sign", "-certs", "cert.pem", "-key", "key.pem", "-h", "sha256", "-in",
                       TARSIK_TEST_DATA_DIR "/mingw-x86-64-console.exe", "-out", "signed.exe"},
                      dir),
              0);

    const TCliResult signedRun = RunCli({"--json", "signed.exe"}, dir.Path());
    ASSERT_EQ(signedRun.ExitCode, 0) << signedRun.Err;
    const json report = json::parse(signedRun.Out);
    const json& signature = report["signature"];
    EXPECT_EQ(signature["entries"].size(), 1u);
    EXPECT_EQ(signature["entries"][0]["type_name"], "PKCS_SIGNED_DATA");
    EXPECT_EQ(signature["entries"][0]["revision"], "0200");
    EXPECT_EQ(signature["signer"], "C=DE, O=Tarsik Tests, CN=Throwaway Signer");
    EXPECT_EQ(signature["issuer"], "C=DE, O=Tarsik Tests, CN=Throwaway Signer");
    EXPECT_EQ(signature["digest_algorithm"], "SHA-256");
    EXPECT_EQ(signature["digest_matches"], true);
    EXPECT_EQ(signature["digest"], signature["file_digest"]);
    const TCliResult text = RunCli({"signed.exe"}, dir.Path());
    EXPECT_NE(text.Out.find("SHA-256, digest matches\n"), std::string::npos) << text.Out;

    // One byte of code changed, at the entry point.
    std::vector<std::byte> bytes = ReadWholeFile(dir.Path() / "signed.exe");
    const std::size_t entry = std::stoul(report["file_offset"].get<std::string>(), nullptr, 16);
    ASSERT_LT(entry, bytes.size());
    bytes[entry] ^= std::byte{0x01};
    dir.Write("changed.exe", bytes);
    const TCliResult changed = RunCli({"--json", "changed.exe"}, dir.Path());
    ASSERT_EQ(changed.ExitCode, 0) << changed.Err;
    EXPECT_EQ(json::parse(changed.Out)["signature"]["digest_matches"], false);
    EXPECT_NE(RunCli({"changed.exe"}, dir.Path()).Out.find("digest does not match"),
              std::string::npos);
}

// Signed twice, the second signature nested in the first (as SHA-1 and SHA-256 signatures are
// paired): both signers are named, the first one's digest is the one checked.
TEST(SignedFile, EverySignerOfAFileSignedTwice) {
    const auto openssl = FindProgram("openssl");
    const auto osslsigncode = FindProgram("osslsigncode");
    if (!openssl || !osslsigncode) GTEST_SKIP() << "openssl or osslsigncode is not installed";
    TTempDir dir;
    for (const char* name : {"First", "Second"})
        ASSERT_EQ(RunTool(*openssl,
                          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                           std::string(name) + ".key", "-out", std::string(name) + ".pem", "-days",
                           "2", "-subj", std::string("/O=Tarsik Tests/CN=") + name + " Signer"},
                          dir),
                  0);
    ASSERT_EQ(RunTool(*osslsigncode,
                      {"sign", "-certs", "First.pem", "-key", "First.key", "-h", "sha1", "-in",
                       TARSIK_TEST_DATA_DIR "/mingw-x86-64-console.exe", "-out", "once.exe"},
                      dir),
              0);
    ASSERT_EQ(RunTool(*osslsigncode,
                      {"sign", "-nest", "-certs", "Second.pem", "-key", "Second.key", "-h",
                       "sha256", "-in", "once.exe", "-out", "twice.exe"},
                      dir),
              0);
    const TCliResult run = RunCli({"--json", "twice.exe"}, dir.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const json signature = json::parse(run.Out)["signature"];
    EXPECT_EQ(signature["signer"], "O=Tarsik Tests, CN=First Signer");
    EXPECT_EQ(signature["digest_algorithm"], "SHA-1");
    EXPECT_EQ(signature["digest_matches"], true);
    ASSERT_EQ(signature["signers"].size(), 2u) << signature.dump();
    EXPECT_EQ(signature["signers"][0]["signer"], "O=Tarsik Tests, CN=First Signer");
    EXPECT_EQ(signature["signers"][1]["signer"], "O=Tarsik Tests, CN=Second Signer");
    EXPECT_EQ(signature["signers"][1]["issuer"], "O=Tarsik Tests, CN=Second Signer");
    EXPECT_EQ(signature["signers"][1]["digest_algorithm"], "SHA-256");
    const TCliResult text = RunCli({"twice.exe"}, dir.Path());
    EXPECT_NE(text.Out.find("Also signed by:         O=Tarsik Tests, CN=Second Signer (SHA-256)\n"),
              std::string::npos)
        << text.Out;
}

TEST(SignedFile, ABlobThatIsNoSignature) {
    // The certificate table holds one PKCS#7 entry whose bytes are not PKCS#7.
    std::vector<std::byte> bytes = ReadWholeFile(TARSIK_TEST_DATA_DIR "/mingw-x86-64-console.exe");
    const std::size_t table = bytes.size();
    const char junk[] = "\x18\x00\x00\x00\x00\x02\x02\x00not PKCS#7 at all";
    for (std::size_t i = 0; i < 24; ++i) bytes.push_back(static_cast<std::byte>(junk[i]));
    // The directory entry of a PE32+ image: e_lfanew + 136 + 4 * 8.
    const std::size_t lfanew =
        std::to_integer<std::size_t>(bytes[60]) | std::to_integer<std::size_t>(bytes[61]) << 8;
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[lfanew + 168 + i] = static_cast<std::byte>((table >> (8 * i)) & 0xFF);
        bytes[lfanew + 172 + i] = static_cast<std::byte>(i == 0 ? 24 : 0);
    }
    TTempDir dir;
    dir.Write("junk.exe", bytes);
    const TCliResult result = RunCli({"--json", "junk.exe"}, dir.Path());
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    const json signature = json::parse(result.Out)["signature"];
    EXPECT_EQ(signature["malformed"], "not a PKCS#7 structure");
    EXPECT_EQ(signature["signer"], nullptr);
    EXPECT_EQ(signature["digest_matches"], nullptr);
}

}  // namespace
}  // namespace tarsik::test
