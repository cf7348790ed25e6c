// A test helper for the end-to-end tests: tells the system that the displays changed, as a
// display settings program does when it applies a new arrangement. Windows then sends
// WM_DISPLAYCHANGE to every top-level window. Wine 8 also reads the X server's monitors anew only
// then: a monitor added or removed on the X server alone reaches no program.
//   tavolune_display_change.exe
#include <windows.h>

#include <cstdio>

int wmain() {
    // No mode given: the displays return to the modes stored for them, which they have already.
    const LONG status = ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr);
    if (status != DISP_CHANGE_SUCCESSFUL) {
        std::fprintf(stderr, "ChangeDisplaySettingsExW failed with %ld\n",
                     static_cast<long>(status));
        return 1;
    }
    return 0;
}
