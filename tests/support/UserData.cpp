#include "UserData.h"

#include <cstdlib>
#include <string>

#include "TestFiles.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace tarsik::test {

void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    // The process's own block, which the programs read and their children inherit.
    ::SetEnvironmentVariableA(name, value);
#else
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
#endif
}

const std::filesystem::path& TestUserDataDir() {
    static const TTempDir dir;
    static const bool pointed = [] {
        const std::string path = dir.Path().string();
#ifdef _WIN32
        SetEnvironment("LOCALAPPDATA", path.c_str());
#else
        SetEnvironment("XDG_DATA_HOME", path.c_str());
        SetEnvironment("HOME", path.c_str());
        // The windows' kept state (QSettings) goes there too, whatever the caller's environment.
        SetEnvironment("XDG_CONFIG_HOME", path.c_str());
#endif
        return true;
    }();
    static_cast<void>(pointed);
    return dir.Path();
}

std::filesystem::path TestUserDatabase() {
#ifdef _WIN32
    return TestUserDataDir() / "Tarsik" / "Signs.txt";
#else
    return TestUserDataDir() / "tarsik" / "Signs.txt";
#endif
}

}  // namespace tarsik::test
