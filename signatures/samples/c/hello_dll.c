/* A DLL: its entry point is the MinGW-w64 run-time's DLL start-up, which then calls DllMain. */
#include <windows.h>

__declspec(dllexport) int answer(void) { return 42; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
