#include "StandardStreams.h"

namespace tarsik::platform {

// POSIX streams never translate line ends.
void WriteLineFeedsAsTheyAre() {}

}  // namespace tarsik::platform
