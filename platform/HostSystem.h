#pragma once

namespace tarsik::platform {

// Whether this Windows program runs under Wine rather than on Windows; always false elsewhere.
bool RunningUnderWine();

}  // namespace tarsik::platform
