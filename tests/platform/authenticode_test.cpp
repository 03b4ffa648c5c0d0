#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "inspection/directories/Certificates.h"
#include "inspection/image/ImageReport.h"
#include "inspection/text/DisplayForms.h"
#include "platform/Authenticode.h"
#include "tests/support/TestFiles.h"

using namespace tarsik;

TEST(Authenticode, ABlobThatIsNoSignatureIsMalformed) {
    for (const std::string& text :
         {std::string(), std::string("not PKCS#7"), std::string("\x30\x82\xFF\xFF\x06\x09", 6),
          std::string("\x30\x03\x06\x01\x00", 5)}) {
        const platform::TAuthenticodeRead read =
            platform::ReadAuthenticode(std::as_bytes(std::span(text)));
        EXPECT_FALSE(read.Signature);
        EXPECT_FALSE(read.Problem.empty());
    }
}

TEST(Authenticode, TheCorpusSignatureWholeAndCut) {
    const auto corpus = test::CorpusDir();
    if (!corpus || !std::filesystem::exists(*corpus / "signature.exe")) GTEST_SKIP() << "no corpus";
    const std::vector<std::byte> bytes = test::ReadWholeFile(*corpus / "signature.exe");
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    const auto table = ReadCertificateTable(TImageContext(file, report));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->Entries.size(), 1u);
    const TByteRange data = table->Entries[0].Data;
    const auto blob = std::span(bytes).subspan(static_cast<std::size_t>(data.Offset),
                                               static_cast<std::size_t>(data.Size));
    const platform::TAuthenticodeRead read = platform::ReadAuthenticode(blob);
    ASSERT_TRUE(read.Signature) << read.Problem;
    EXPECT_EQ(read.Signature->Signer,
              "C=AU, ST=Some-State, O=Internet Widgits Pty Ltd, OU=code signing");
    EXPECT_EQ(read.Signature->Issuer, "C=AU, ST=Some-State, O=Internet Widgits Pty Ltd");
    EXPECT_EQ(DigestAlgorithmName(read.Signature->DigestAlgorithmOid), "SHA-1");
    EXPECT_EQ(read.Signature->Digest.size(), 20u);
    // Cut anywhere: malformed, never a crash.
    for (std::size_t cut = 0; cut < blob.size(); cut += 7)
        EXPECT_FALSE(platform::ReadAuthenticode(blob.first(cut)).Signature) << cut;
}

TEST(Authenticode, TheHashersByName) {
    const std::string abc = "abc";
    auto hasher = platform::TAuthenticodeHasher::Create("SHA-256");
    ASSERT_TRUE(hasher);
    hasher->Update(std::as_bytes(std::span(abc)));
    EXPECT_EQ(LowerHex(hasher->Finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(platform::TAuthenticodeHasher::Create("SHA-1"));
    EXPECT_FALSE(platform::TAuthenticodeHasher::Create("GOST"));
}
