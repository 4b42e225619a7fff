// xchange WID X Y WIDTH HEIGHT QUIET_S LIMIT_S: prints "ready", then grabs that area of the
// window each time the X server reports the window drawn on (Damage), and every 20 ms
// besides. Once the area has changed and then stayed as it is for QUIET_S seconds, or
// LIMIT_S seconds have passed, it prints on one line the CLOCK_REALTIME seconds of the
// reports (or grabs) that showed a change (the first ones, where there were very many), or
// "none". Waiting for the server's report instead of grabbing on a clock adds no delay of
// its own to the time a change is seen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "xprobe.h"

int main(int argc, char** argv)
{
    if (argc < 8) {
        fprintf(stderr, "usage: xchange WID X Y WIDTH HEIGHT QUIET_S LIMIT_S\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    int damageEvent, damageError;
    if (!dpy || !XDamageQueryExtension(dpy, &damageEvent, &damageError))
        return 2;
    XSetErrorHandler(ignoreErrors);
    const Window wid = strtoul(argv[1], NULL, 0);
    const int x = atoi(argv[2]), y = atoi(argv[3]);
    const unsigned width = strtoul(argv[4], NULL, 0), height = strtoul(argv[5], NULL, 0);
    const double quiet = atof(argv[6]);
    const double end = now() + atof(argv[7]);
    // One report each time the window's damage goes from none to some; taking the damage
    // away after each report re-arms it.
    const Damage damage = XDamageCreate(dpy, wid, XDamageReportNonEmpty);
    size_t size = 0;
    char* shown = NULL;
    double changedAt = 0;
    enum { kMostChanges = 100000, kFallbackGrabMs = 20 };
    static double changes[kMostChanges];
    int changeCount = 0;
    XSync(dpy, False);
    printf("ready\n");
    fflush(stdout);
    while (now() < end && !(changedAt && now() - changedAt > quiet)) {
        if (!XPending(dpy)) {
            struct pollfd connection = {ConnectionNumber(dpy), POLLIN, 0};
            poll(&connection, 1, kFallbackGrabMs);
        }
        const double reportedWall = seconds(CLOCK_REALTIME);
        while (XPending(dpy)) {
            XEvent event;
            XNextEvent(dpy, &event);
        }
        XDamageSubtract(dpy, damage, None, None);
        XImage* image = XGetImage(dpy, wid, x, y, width, height, AllPlanes, ZPixmap);
        if (!image)
            continue;
        const size_t bytes = (size_t)image->bytes_per_line * image->height;
        if (!shown) {
            shown = malloc(bytes);
            size = bytes;
            memcpy(shown, image->data, bytes);
        } else if (bytes == size && memcmp(shown, image->data, bytes) != 0) {
            memcpy(shown, image->data, bytes);
            changedAt = now();
            if (changeCount < kMostChanges)
                changes[changeCount++] = reportedWall;
        }
        XDestroyImage(image);
    }
    for (int i = 0; i < changeCount; ++i)
        printf(i ? " %.6f" : "%.6f", changes[i]);
    printf(changeCount ? "\n" : "none\n");
    return 0;
}
