// xping WID PERIOD_MS DURATION_S: measures how long the program's GUI thread takes to answer the window
// manager's _NET_WM_PING, one ping at a time, and prints the worst round trip in ms (a frozen GUI answers late).
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

#include "xprobe.h"

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: xping WID PERIOD_MS DURATION_S\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy)
        return 2;
    Window wid = strtoul(argv[1], NULL, 0), root = DefaultRootWindow(dpy);
    double period = atof(argv[2]) / 1000, end = now() + atof(argv[3]), worst = 0;
    Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False), ping = XInternAtom(dpy, "_NET_WM_PING", False);
    // The reply goes to the root window; Qt 6 sends it to StructureNotify selectors, older
    // toolkits to SubstructureNotify ones.
    XSelectInput(dpy, root, StructureNotifyMask | SubstructureNotifyMask);
    int fd = ConnectionNumber(dpy), pings = 0;
    for (long seq = 1; now() < end; ++seq) {
        XEvent ev;
        memset(&ev, 0, sizeof ev);
        ev.xclient.type = ClientMessage;
        ev.xclient.window = wid;
        ev.xclient.message_type = protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = ping;
        ev.xclient.data.l[1] = seq;
        ev.xclient.data.l[2] = wid;
        double sent = now();
        XSendEvent(dpy, wid, False, NoEventMask, &ev);
        XFlush(dpy);
        for (int got = 0; !got && now() < end + 30;) {
            while (XPending(dpy)) {
                XEvent r;
                XNextEvent(dpy, &r);
                got |= r.type == ClientMessage && (Atom)r.xclient.data.l[0] == ping && r.xclient.data.l[1] == seq;
            }
            if (!got) {
                fd_set set;
                FD_ZERO(&set);
                FD_SET(fd, &set);
                struct timeval tv = {0, 5000};
                select(fd + 1, &set, NULL, NULL, &tv);
            }
        }
        double rtt = (now() - sent) * 1000;
        worst = rtt > worst ? rtt : worst;
        ++pings;
        // One sleep to the next ping: waking every millisecond would take the CPU the
        // program under test needs.
        for (double left; (left = sent + period - now()) > 0;) {
            struct timeval tv = {(time_t)left, (suseconds_t)((left - (time_t)left) * 1e6)};
            select(0, NULL, NULL, NULL, &tv);
        }
    }
    printf("%d pings, worst %.0f ms\n", pings, worst);
    return 0;
}
