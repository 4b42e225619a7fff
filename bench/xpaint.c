// xpaint WID TIMEOUT_S: waits until the window shows a painted frame (its contents hold
// more than two colours: a window not yet painted is one flat colour) and prints the
// CLOCK_MONOTONIC second at which it first saw one and how many grabs that took (1: it was
// painted before the first, so the second is an upper bound), or "none" after TIMEOUT_S.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "xprobe.h"

static int painted(Display* dpy, Window wid)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, wid, &attributes) || attributes.map_state != IsViewable)
        return 0;
    XImage* image = XGetImage(dpy, wid, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    unsigned long colours[3];
    int distinct = 0;
    for (int y = 0; y < image->height && distinct < 3; y += 2)
        for (int x = 0; x < image->width && distinct < 3; x += 2) {
            unsigned long pixel = XGetPixel(image, x, y);
            int seen = 0;
            for (int i = 0; i < distinct; ++i)
                seen |= colours[i] == pixel;
            if (!seen)
                colours[distinct++] = pixel;
        }
    XDestroyImage(image);
    return distinct >= 3;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: xpaint WID TIMEOUT_S\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy)
        return 2;
    XSetErrorHandler(ignoreErrors);
    Window wid = strtoul(argv[1], NULL, 0);
    double end = now() + atof(argv[2]);
    for (int grabs = 1; now() < end; ++grabs) {
        XSync(dpy, False);
        if (painted(dpy, wid)) {
            printf("%.6f %d\n", now(), grabs);
            return 0;
        }
        struct timespec pause = {0, 2000000};
        nanosleep(&pause, NULL);
    }
    printf("none\n");
    return 1;
}
