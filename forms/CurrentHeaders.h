#pragma once

#include "inspection/image/ImageReport.h"

namespace tarsik {

// The header block of the last file that got past the "MZ" check, which the detail windows show;
// all zero at start.
const TWindowHeaderBlock& CurrentHeaders();
// Keeps the report's block as CurrentHeaders unless the file stopped at NoDosHeader.
void RememberHeaders(const TImageReport& report);
void ResetCurrentHeaders();

}  // namespace tarsik
