// Entry point of kavomad2.dll.  The library keeps no per-thread data, so it
// asks not to be called for thread attach and detach; the runtime's own
// start-up and shut-down run around this function as usual.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
