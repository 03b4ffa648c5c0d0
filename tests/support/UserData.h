#pragma once

#include <filesystem>

namespace tarsik::test {

// The user's data folder of the test process: a fresh, empty folder that XDG_DATA_HOME and HOME
// (on Windows LOCALAPPDATA) point at from the first call on, so that no test reads the user
// database of whoever runs the tests, and every program a test starts inherits the same folder.
// Every test program makes the first call before its tests start (IsolateUserData.cpp).
const std::filesystem::path& TestUserDataDir();

// Where the programs look for the user's own database in that folder.
std::filesystem::path TestUserDatabase();

// Sets or, with nullptr, removes an environment variable of the test process.
void SetEnvironment(const char* name, const char* value);

}  // namespace tarsik::test
