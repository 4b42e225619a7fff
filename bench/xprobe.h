// What the X probes of the benches share: a clock's reading in seconds, and an X error
// handler that lets a probe go on when the window it reads is gone or not viewable (a
// failed grab then reads as nothing drawn).
#pragma once

#include <X11/Xlib.h>
#include <time.h>

static inline double seconds(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static inline double now(void)
{
    return seconds(CLOCK_MONOTONIC);
}

static inline int ignoreErrors(Display* dpy, XErrorEvent* error)
{
    (void)dpy;
    (void)error;
    return 0;
}
