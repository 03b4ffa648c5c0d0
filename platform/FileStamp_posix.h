#pragma once

#include <sys/stat.h>

#include "platform/FileStamp.h"

namespace tarsik::platform {

// The stamp a file's status gives.
TFileStamp StampOfFileStatus(const struct stat& info);

}  // namespace tarsik::platform
