#include <gtest/gtest.h>

#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "inspection/image/ImageReport.h"
#include "inspection/image/RichHeader.h"
#include "platform/FileHashes.h"
#include "tests/support/TestFiles.h"

using tarsik::platform::TFileHashes;
using tarsik::platform::THasher;

namespace {

TFileHashes HashInParts(std::span<const std::byte> bytes, std::size_t part) {
    THasher hasher;
    for (std::size_t at = 0; at < bytes.size(); at += part)
        hasher.Update(bytes.subspan(at, std::min(part, bytes.size() - at)));
    return std::move(hasher).Finish();
}

std::span<const std::byte> Bytes(std::string_view text) { return std::as_bytes(std::span(text)); }

// A hasher is spent once it has given its digests: only a hasher about to expire may give them.
template <class T>
concept GivesDigests = requires(T&& hasher) {
    std::forward<T>(hasher).Finish();
};
static_assert(!GivesDigests<THasher&>);
static_assert(GivesDigests<THasher>);

}  // namespace

// The published test vectors of the three digests.
TEST(FileHashes, KnownAnswers) {
    struct Case {
        std::string text;
        TFileHashes hashes;
    };
    const std::vector<Case> cases{
        {"",
         {"d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
          "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
        {"abc",
         {"900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}},
        {std::string(1000000, 'a'),
         {"7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
          "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HashInParts(Bytes(c.text), c.text.size() + 1), c.hashes) << c.text.size();
        // However the bytes are cut into blocks, the digests are those of the whole.
        EXPECT_EQ(HashInParts(Bytes(c.text), 7), c.hashes) << c.text.size();
        EXPECT_EQ(HashInParts(Bytes(c.text), 4097), c.hashes) << c.text.size();
    }
}

TEST(FileHashes, UpdateWithNoBytesChangesNothing) {
    THasher hasher;
    hasher.Update({});
    hasher.Update(Bytes("abc"));
    hasher.Update({});
    EXPECT_EQ(std::move(hasher).Finish().Sha256,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Hashers on several threads at once share what the system's library lets them share.
TEST(FileHashes, HashersOnSeveralThreadsAgree) {
    const std::string text(100000, 'x');
    const TFileHashes expected = HashInParts(Bytes(text), text.size());
    std::vector<TFileHashes> results(4);
    std::vector<std::thread> threads;
    for (TFileHashes& result : results)
        threads.emplace_back([&] { result = HashInParts(Bytes(text), 1000); });
    for (std::thread& thread : threads) thread.join();
    for (const TFileHashes& result : results) EXPECT_EQ(result, expected);
}

// The MD5 of a few bytes: the import hash's and the Rich header hash's digest.
TEST(FileHashes, Md5OfFewBytes) {
    EXPECT_EQ(tarsik::platform::Md5Of({}), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(tarsik::platform::Md5Of(Bytes("abc")), "900150983cd24fb0d6963f7d28e17f72");
    // An import hash's text, its digest taken with md5sum.
    EXPECT_EQ(tarsik::platform::Md5Of(Bytes("kernel32.exitprocess,ws2_32.wsastartup")),
              "60815f7d8cbc45b76fd9da8831006224");
}

// The Rich header hash: the MD5 of the header's decoded bytes, "DanS" up to "Rich".
TEST(FileHashes, TheRichHeaderHash) {
    const auto corpus = tarsik::test::CorpusDir();
    if (!corpus) GTEST_SKIP() << "no shared corpus";
    const auto file = tarsik::test::ReadWholeFile(*corpus / "compiled.exe");
    const tarsik::TMemorySource source(file);
    const auto rich = tarsik::ReadRichHeader(source, tarsik::InspectImage(source).ELfanew);
    ASSERT_TRUE(rich);
    EXPECT_EQ(tarsik::platform::Md5Of(rich->Decoded), "6d4f1705fb34841558b9a2fd23b3fec1");
}
