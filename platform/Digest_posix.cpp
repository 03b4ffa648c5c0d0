#include "platform/Digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>

#include "inspection/text/DisplayForms.h"
#include "platform/FileHashes.h"

namespace tarsik::platform {

std::string Md5Hex(std::span<const std::byte> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (::EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, ::EVP_md5(), nullptr) !=
        1) {
        ::ERR_clear_error();
        throw EHashError("cannot compute an MD5 digest");
    }
    return LowerHex(std::as_bytes(std::span(digest.data(), length)));
}

}  // namespace tarsik::platform
