#include "platform/Digest.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "inspection/text/DisplayForms.h"
#include "platform/FileHashes.h"

namespace tarsik::platform {

namespace {

constexpr ULONG Md5Length = 16;

[[noreturn]] void Fail(NTSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(status));
    throw EHashError(std::string("cannot compute an MD5 digest: status 0x") + code);
}

}  // namespace

std::string Md5Hex(std::span<const std::byte> bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    NTSTATUS status = ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0);
    if (status < 0) Fail(status);
    BCRYPT_HASH_HANDLE hash = nullptr;
    status = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    std::array<std::byte, Md5Length> digest{};
    if (status >= 0) {
        // The input is not written to; the parameter is merely not declared const.
        auto* input = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
        std::size_t left = bytes.size();
        while (status >= 0 && left > 0) {
            const auto part =
                static_cast<ULONG>(std::min<std::size_t>(left, std::numeric_limits<ULONG>::max()));
            status = ::BCryptHashData(hash, input, part, 0);
            input += part;
            left -= part;
        }
        if (status >= 0)
            status =
                ::BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), Md5Length, 0);
        ::BCryptDestroyHash(hash);
    }
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    if (status < 0) Fail(status);
    return LowerHex(digest);
}

}  // namespace tarsik::platform
