#include "AntiDebug.h"

#include <windows.h>

namespace tarsik::platform {

bool DebuggerAttached() {
#if TARSIK_ANTI_DEBUG
    return ::IsDebuggerPresent() != FALSE;
#else
    return false;
#endif
}

}  // namespace tarsik::platform
