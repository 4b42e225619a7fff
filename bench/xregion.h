// What the probes that read an area of a window share: the area from the command line
// (WID X Y WIDTH HEIGHT), the server's reports that the window was drawn on (Damage), and
// a grab of the area after each report or, where none comes, after a fallback time.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdlib.h>

#include "xprobe.h"

struct Region
{
    Display* dpy;
    Window wid;
    int x, y;
    unsigned width, height;
    Damage damage;
};

// The area argv[1] to argv[5] name; 0 where the display or its Damage extension is missing.
static inline int openRegion(char** argv, struct Region* region)
{
    int damageEvent, damageError;
    region->dpy = XOpenDisplay(NULL);
    if (!region->dpy || !XDamageQueryExtension(region->dpy, &damageEvent, &damageError))
        return 0;
    XSetErrorHandler(ignoreErrors);
    region->wid = strtoul(argv[1], NULL, 0);
    region->x = atoi(argv[2]);
    region->y = atoi(argv[3]);
    region->width = strtoul(argv[4], NULL, 0);
    region->height = strtoul(argv[5], NULL, 0);
    // One report each time the window's damage goes from none to some; taking the damage
    // away after each report re-arms it.
    region->damage = XDamageCreate(region->dpy, region->wid, XDamageReportNonEmpty);
    return 1;
}

// Waits for the next report, at most `fallbackMs`, and grabs the area: NULL where the window
// cannot be read now. `reported`, where given, gets the CLOCK_REALTIME second the wait
// ended.
static inline XImage* grabAfterReport(struct Region* region, int fallbackMs, double* reported)
{
    if (!XPending(region->dpy)) {
        struct pollfd connection = {ConnectionNumber(region->dpy), POLLIN, 0};
        poll(&connection, 1, fallbackMs);
    }
    if (reported)
        *reported = seconds(CLOCK_REALTIME);
    while (XPending(region->dpy)) {
        XEvent event;
        XNextEvent(region->dpy, &event);
    }
    XDamageSubtract(region->dpy, region->damage, None, None);
    return XGetImage(region->dpy, region->wid, region->x, region->y, region->width, region->height,
                     AllPlanes, ZPixmap);
}
