#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspection/image/ImageContext.h"
#include "inspection/io/ReadResult.h"

namespace tarsik {

// The load configuration directory's fields analysts read. Each is none when the structure's own
// Size says it ends before the field (older linkers write shorter ones). Addresses are virtual
// addresses (image base included), 64 bits wide in a PE32+ image.
struct TLoadConfig {
    std::uint32_t Size = 0;  // the structure's own Size field
    bool Is64Bit = false;
    std::uint32_t TimeDateStamp = 0;
    std::optional<std::uint64_t> SecurityCookie;
    std::optional<std::uint64_t> SEHandlerTable;  // 32-bit images only
    std::optional<std::uint64_t> SEHandlerCount;  // 32-bit images only
    std::optional<std::uint64_t> GuardCFCheckFunctionPointer;
    std::optional<std::uint64_t> GuardCFFunctionTable;
    std::optional<std::uint64_t> GuardCFFunctionCount;
    std::optional<std::uint32_t> GuardFlags;
};

// None when the image has no load configuration directory, or the file does not hold its first
// field.
TRead<TLoadConfig> ReadLoadConfig(const TImageContext& image);

// GuardFlags in words ("CF_INSTRUMENTED", "CF_FUNCTION_TABLE_PRESENT", ...), the stride of the
// function table's entries (the top four bits) left out.
std::vector<std::string> GuardFlagNames(std::uint32_t guardFlags);

}  // namespace tarsik
