/* A GUI program (-mwindows): its entry point is the MinGW-w64 run-time's GUI start-up. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    MessageBoxA(NULL, "hello", "hello", MB_OK);
    return 0;
}
