#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "platform/Digest.h"
#include "platform/FileHashes.h"

using tarsik::platform::TFileHashes;
using tarsik::platform::THasher;

namespace {

TFileHashes HashInParts(std::span<const std::byte> bytes, std::size_t part) {
    THasher hasher;
    for (std::size_t at = 0; at < bytes.size(); at += part)
        hasher.Update(bytes.subspan(at, std::min(part, bytes.size() - at)));
    return hasher.Finish();
}

std::span<const std::byte> Bytes(std::string_view text) { return std::as_bytes(std::span(text)); }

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
    EXPECT_EQ(hasher.Finish().Sha256,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Md5Hex, KnownDigests) {
    EXPECT_EQ(tarsik::platform::Md5Hex({}), "d41d8cd98f00b204e9800998ecf8427e");
    // An import hash's text, its digest taken with md5sum.
    EXPECT_EQ(tarsik::platform::Md5Hex(Bytes("kernel32.exitprocess,ws2_32.wsastartup")),
              "60815f7d8cbc45b76fd9da8831006224");
}
