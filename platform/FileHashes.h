#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarsik::platform {

// The digests by which a file is looked up elsewhere, in lower-case hexadecimal.
struct TFileHashes {
    std::string Md5;
    std::string Sha1;
    std::string Sha256;

    bool operator==(const TFileHashes&) const = default;
};

// The system's cryptographic library refused a digest (it is missing one, or a policy forbids it).
class EHashError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// MD5, SHA-1 and SHA-256 of one stream of bytes, fed a block at a time, by the system's own
// cryptographic library. Throws EHashError when that library fails.
class THasher {
public:
    THasher();
    ~THasher();
    THasher(const THasher&) = delete;
    THasher& operator=(const THasher&) = delete;

    void Update(std::span<const std::byte> bytes);
    // The digests of everything fed so far. The hasher is spent afterwards, so only a hasher
    // about to expire gives them: std::move(hasher).Finish().
    TFileHashes Finish() &&;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// MD5 alone, fed a piece at a time, in lower-case hexadecimal: the digest the field looks
// structures up by (the Rich header's decoded bytes, the import hash's text). Throws EHashError
// as THasher does.
class TMd5 {
public:
    TMd5();
    ~TMd5();
    TMd5(const TMd5&) = delete;
    TMd5& operator=(const TMd5&) = delete;

    void Update(std::span<const std::byte> bytes);
    std::string Finish() &&;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// The MD5 of a few bytes, as TMd5 gives it.
inline std::string Md5Of(std::span<const std::byte> bytes) {
    TMd5 md5;
    md5.Update(bytes);
    return std::move(md5).Finish();
}

}  // namespace tarsik::platform
