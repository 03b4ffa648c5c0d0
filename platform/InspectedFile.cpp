#include "InspectedFile.h"

#include <string>

namespace tarsik::platform {

namespace {

class TFileKindCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "tarsik.file-kind"; }
    std::string message(int) const override { return "Not a regular file"; }
};

}  // namespace

std::error_code NotRegularFileError() {
    static const TFileKindCategory category;
    return {1, category};
}

}  // namespace tarsik::platform
