// xkey: presses keys through the X server's XTEST extension, as a keyboard would, for as
// long as it runs: connected once, so a key costs no process start. It prints "ready", then
// for each line on stdin (a key combination in xdotool's spelling: "ctrl+Return") presses
// and releases it for the window that has the focus and prints the CLOCK_REALTIME second
// just before the press went to the server.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "xprobe.h"

int main(void)
{
    Display* dpy = XOpenDisplay(NULL);
    int event, error, major, minor;
    if (!dpy || !XTestQueryExtension(dpy, &event, &error, &major, &minor))
        return 2;
    printf("ready\n");
    fflush(stdout);
    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        enum { kMostKeys = 8 };
        KeyCode keys[kMostKeys];
        int count = 0;
        for (char* name = strtok(line, "+"); name && count < kMostKeys; name = strtok(NULL, "+")) {
            const KeySym symbol = XStringToKeysym(!strcmp(name, "ctrl")    ? "Control_L"
                                                  : !strcmp(name, "alt")   ? "Alt_L"
                                                  : !strcmp(name, "shift") ? "Shift_L"
                                                                           : name);
            const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(dpy, symbol);
            if (!code)
                return 2;
            keys[count++] = code;
        }
        for (int i = 0; i < count; ++i)
            XTestFakeKeyEvent(dpy, keys[i], True, CurrentTime);
        for (int i = count - 1; i >= 0; --i)
            XTestFakeKeyEvent(dpy, keys[i], False, CurrentTime);
        const double pressed = seconds(CLOCK_REALTIME);
        XSync(dpy, False);
        printf("%.6f\n", pressed);
        fflush(stdout);
    }
    return 0;
}
