// xchange WID X Y WIDTH HEIGHT QUIET_S LIMIT_S: prints "ready", then grabs that area of the
// window each time the X server reports the window drawn on (Damage), and every 20 ms
// besides. Once the area has changed and then stayed as it is for QUIET_S seconds, or
// LIMIT_S seconds have passed, it prints on one line the CLOCK_REALTIME seconds of the
// reports (or grabs) that showed a change (the first ones, where there were very many), or
// "none". Waiting for the server's report instead of grabbing on a clock adds no delay of
// its own to the time a change is seen.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "xregion.h"

int main(int argc, char** argv)
{
    if (argc < 8) {
        fprintf(stderr, "usage: xchange WID X Y WIDTH HEIGHT QUIET_S LIMIT_S\n");
        return 2;
    }
    struct Region region;
    if (!openRegion(argv, &region))
        return 2;
    const double quiet = atof(argv[6]);
    const double end = now() + atof(argv[7]);
    size_t size = 0;
    char* shown = NULL;
    double changedAt = 0;
    enum { kMostChanges = 100000, kFallbackGrabMs = 20 };
    static double changes[kMostChanges];
    int changeCount = 0;
    XSync(region.dpy, False);
    printf("ready\n");
    fflush(stdout);
    while (now() < end && !(changedAt && now() - changedAt > quiet)) {
        double reportedWall;
        XImage* image = grabAfterReport(&region, kFallbackGrabMs, &reportedWall);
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
