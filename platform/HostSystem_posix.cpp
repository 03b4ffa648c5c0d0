#include "HostSystem.h"

namespace tarsik::platform {

bool RunningUnderWine() { return false; }

}  // namespace tarsik::platform
