#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "inspection/directories/Certificates.h"
#include "tests/support/PeBuilder.h"

using namespace tarsik;
using tarsik::test::TPeBuilder;

namespace {

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
    std::vector<std::byte> bytes;
    for (const int v : values) bytes.push_back(static_cast<std::byte>(v));
    return bytes;
}

// DER with a short-form length (every test element is under 128 bytes).
std::vector<std::byte> Der(int tag, const std::vector<std::byte>& content) {
    std::vector<std::byte> der = Bytes({tag, static_cast<int>(content.size())});
    der.insert(der.end(), content.begin(), content.end());
    return der;
}
std::vector<std::byte> Cat(std::initializer_list<std::vector<std::byte>> parts) {
    std::vector<std::byte> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace

TEST(CertificateTable, EntriesOnEightByteBoundaries) {
    // Two entries of 13 and 16 bytes: the second starts at the next multiple of eight.
    const std::vector<std::byte> bytes = TPeBuilder()
                                             .DataSection()
                                             .Directory(4, 0xA00, 0x20)
                                             .Words32At(0xA00, {13, 0x00020200})
                                             .Words32At(0xA10, {16, 0x00010100})
                                             .FileSize(0xA20)
                                             .Build();
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    const auto table = ReadCertificateTable(TImageContext(file, report));
    ASSERT_TRUE(table);
    EXPECT_TRUE(table.Notes.Clean());
    EXPECT_EQ(table->Entries, (std::vector<TCertificateEntry>{{0xA00, 13, 0x0200, 2, {0xA08, 5}},
                                                              {0xA10, 16, 0x0100, 1, {0xA18, 8}}}));
    EXPECT_EQ(CertificateTypeName(2), "PKCS_SIGNED_DATA");
}

TEST(CertificateTable, BrokenTables) {
    struct TCase {
        const char* Name;
        TPeBuilder Builder;
        std::size_t Entries;
        bool CutShort;
    } cases[] = {
        // The table runs past the file: the entry's data is what the table claims, the note says
        // the file lacks it.
        {"past the file",
         TPeBuilder()
             .DataSection()
             .Directory(4, 0xA00, 0x400)
             .Words32At(0xA00, {0x400, 0x00020200})
             .FileSize(0xA40),
         1, true},
        {"header past the file",
         TPeBuilder().DataSection().Directory(4, 0xA00, 0x10).FileSize(0xA04), 0, true},
        {"length below the header",
         TPeBuilder()
             .DataSection()
             .Directory(4, 0xA00, 0x10)
             .Words32At(0xA00, {4, 0x00020200})
             .FileSize(0xA10),
         0, false},
        {"entry longer than the table",
         TPeBuilder()
             .DataSection()
             .Directory(4, 0xA00, 0x10)
             .Words32At(0xA00, {0x100, 0x00020200})
             .FileSize(0xA10),
         1, false},
    };
    for (TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<std::byte> bytes = c.Builder.Build();
        const TMemorySource file(bytes);
        const TImageReport report = InspectImage(file);
        const auto table = ReadCertificateTable(TImageContext(file, report));
        ASSERT_TRUE(table);
        EXPECT_EQ(table->Entries.size(), c.Entries);
        EXPECT_EQ(table.Notes.CutShort, c.CutShort);
        EXPECT_FALSE(table.Notes.Clean());
    }
    // A directory of 4 GiB of zero-length entries stops at the cap.
    const std::vector<std::byte> zeros =
        TPeBuilder().DataSection().Directory(4, 0xA00, 0xFFFFF000).FileSize(0xA00).Build();
    const TMemorySource file(zeros);
    const TImageReport report = InspectImage(file);
    EXPECT_TRUE(ReadCertificateTable(TImageContext(file, report))->Entries.empty());
}

TEST(AuthenticodeSkips, ChecksumDirectoryEntryAndTable) {
    for (const bool pe32Plus : {false, true}) {
        TPeBuilder builder;
        if (pe32Plus) builder.Pe32Plus();
        const std::vector<std::byte> bytes =
            builder.DataSection().Directory(4, 0xA00, 0x800).FileSize(0xC00).Build();
        const TMemorySource file(bytes);
        const TImageReport report = InspectImage(file);
        const auto skips = AuthenticodeSkips(TImageContext(file, report));
        ASSERT_TRUE(skips);
        // e_lfanew 0x80: CheckSum at 0x80 + 88, the fifth directory entry after the count.
        EXPECT_EQ((*skips)[0], (TByteRange{0x80 + 88, 4}));
        EXPECT_EQ((*skips)[1], (TByteRange{0x80u + (pe32Plus ? 136 : 120) + 32, 8}));
        EXPECT_EQ((*skips)[2], (TByteRange{0xA00, 0x200}));  // clipped to the file
    }
    // A table laid over the header: no digest.
    const std::vector<std::byte> over =
        TPeBuilder().DataSection().Directory(4, 0x40, 0x100).Build();
    const TMemorySource file(over);
    const TImageReport report = InspectImage(file);
    EXPECT_FALSE(AuthenticodeSkips(TImageContext(file, report)));
}

TEST(AuthenticodeSkips, TheFeedKeepsExactlyTheRestWhateverTheBlocks) {
    std::vector<std::byte> data(100);
    std::iota(reinterpret_cast<unsigned char*>(data.data()),
              reinterpret_cast<unsigned char*>(data.data()) + data.size(), 0);
    const TAuthenticodeSkips skips{{{10, 4}, {20, 8}, {90, 10}}};
    std::vector<std::byte> want;
    for (std::size_t i = 0; i < data.size(); ++i)
        if (!((i >= 10 && i < 14) || (i >= 20 && i < 28) || i >= 90)) want.push_back(data[i]);
    for (const std::size_t block : {1u, 3u, 7u, 12u, 100u}) {
        SCOPED_TRACE(block);
        std::vector<std::byte> got;
        TSkippingFeed feed(skips, [&](std::span<const std::byte> part) {
            got.insert(got.end(), part.begin(), part.end());
        });
        for (std::size_t at = 0; at < data.size(); at += block)
            feed.Add(std::span(data).subspan(at, std::min(block, data.size() - at)));
        EXPECT_EQ(got, want);
    }
}

TEST(AuthenticodeContent, TheSignedDigestAndNames) {
    const auto sha256 = Der(0x06, Bytes({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}));
    const auto digest = Bytes({1, 2, 3, 4});
    // SpcIndirectDataContent: the data (its content does not matter here), then DigestInfo.
    const auto content = Der(
        0x30, Cat({Der(0x30, Der(0x06, Bytes({0x2B, 0x06, 0x01}))),
                   Der(0x30, Cat({Der(0x30, Cat({sha256, Der(0x05, {})})), Der(0x04, digest)}))}));
    const TIndirectDigest want{"2.16.840.1.101.3.4.2.1", digest};
    EXPECT_EQ(ReadIndirectDigest(content), want);
    EXPECT_EQ(ReadIndirectDigest(Der(0x04, content)), want);  // wrapped
    EXPECT_EQ(DigestAlgorithmName(want.AlgorithmOid), "SHA-256");
    // Cut anywhere, or a length that lies: none, and no read past the bytes.
    for (std::size_t cut = 0; cut < content.size(); ++cut)
        EXPECT_FALSE(ReadIndirectDigest(std::span(content).first(cut)));
    auto lying = content;
    lying[1] = std::byte{0x84};
    EXPECT_FALSE(ReadIndirectDigest(lying));

    // C=DE, CN=Zoë as a BMPString, and an attribute type without a name here.
    const auto name =
        Der(0x30, Cat({Der(0x31, Der(0x30, Cat({Der(0x06, Bytes({0x55, 0x04, 0x06})),
                                                Der(0x13, Bytes({'D', 'E'}))}))),
                       Der(0x31, Der(0x30, Cat({Der(0x06, Bytes({0x55, 0x04, 0x03})),
                                                Der(0x1E, Bytes({0, 'Z', 0, 'o', 0, 0xEB}))}))),
                       Der(0x31, Der(0x30, Cat({Der(0x06, Bytes({0x55, 0x04, 0x2A})),
                                                Der(0x0C, Bytes({'x'}))})))}));
    EXPECT_EQ(DistinguishedNameText(name), "C=DE, CN=Zo\xC3\xAB, 2.5.4.42=x");
    EXPECT_EQ(DistinguishedNameText(Bytes({0x30, 0x03, 0x31})), "");
}
