#pragma once

namespace tarsik::platform {

// Makes standard output and standard error write each "\n" as it is, a single LF, on every
// system: the C runtime on Windows would otherwise write CR LF, and one report would differ in
// its bytes between systems.
void WriteLineFeedsAsTheyAre();

}  // namespace tarsik::platform
