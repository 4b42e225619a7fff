// xrows WID X Y WIDTH HEIGHT ROWS LIMIT_S: counts the lines of text a list shows in that
// area of the window, grabbing it each time the X server reports the window drawn on
// (Damage) and every 2 ms besides. A line of text is a run of pixel rows that hold a dark
// pixel (text on the list's light background), with a light pixel row above and below it.
// Prints the CLOCK_MONOTONIC second of the first grab that showed ROWS lines or more, how
// many grabs that took (1: the list was complete at the first grab, so the second is an
// upper bound) and the lines that grab counted; or "none GRABS LINES" (the last grab's
// count) after LIMIT_S seconds. Then, on the same line, the second of the first grab that
// showed any line, and how many it showed.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "xregion.h"

static int dark(XImage* image, unsigned long pixel)
{
    const unsigned long red = (pixel & image->red_mask) >> 16,
                        green = (pixel & image->green_mask) >> 8, blue = pixel & image->blue_mask;
    return red + green + blue < 3 * 128;
}

static int textLines(XImage* image)
{
    int lines = 0, inLine = 0;
    for (int y = 0; y < image->height; ++y) {
        int ink = 0;
        for (int x = 0; x < image->width && !ink; ++x)
            ink = dark(image, XGetPixel(image, x, y));
        lines += ink && !inLine;
        inLine = ink;
    }
    return lines;
}

int main(int argc, char** argv)
{
    if (argc < 8) {
        fprintf(stderr, "usage: xrows WID X Y WIDTH HEIGHT ROWS LIMIT_S\n");
        return 2;
    }
    struct Region region;
    if (!openRegion(argv, &region))
        return 2;
    const int rows = atoi(argv[6]);
    const double end = now() + atof(argv[7]);
    enum { kFallbackGrabMs = 2 };
    int grabs = 0, lines = 0, firstLines = 0;
    double firstShown = 0;
    while (now() < end) {
        XImage* image = grabAfterReport(&region, kFallbackGrabMs, NULL);
        if (!image)
            continue;
        const double grabbed = now();
        ++grabs;
        lines = textLines(image);
        XDestroyImage(image);
        if (lines && !firstLines) {
            firstLines = lines;
            firstShown = grabbed;
        }
        if (lines >= rows) {
            printf("%.6f %d %d %.6f %d\n", grabbed, grabs, lines, firstShown, firstLines);
            return 0;
        }
    }
    printf("none %d %d %.6f %d\n", grabs, lines, firstShown, firstLines);
    return 0;
}
