// window_samples: what the X server and GLX say of a window's visual,
// independently of the program that opened it.
//
//   usage: window_samples WINDOW      (WINDOW: decimal or 0x hex, on $DISPLAY)
//
// Prints one line, "sample buffers B samples S", from glXGetConfig on the
// window's visual, and exits 0; 1 when the window or its visual cannot be
// read, 2 on a bad argument.

#include <cstdio>
#include <cstdlib>

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main(int argc, char** argv) {
    char* end = nullptr;
    const unsigned long window = argc == 2 ? strtoul(argv[1], &end, 0) : 0;
    if (argc != 2 || end == argv[1] || *end != '\0') {
        fprintf(stderr, "usage: window_samples WINDOW\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        fprintf(stderr, "window_samples: cannot open the display\n");
        return 1;
    }
    XWindowAttributes attributes;
    XVisualInfo wanted = {};
    int found = 0;
    XVisualInfo* info = nullptr;
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        wanted.visualid = XVisualIDFromVisual(attributes.visual);
        info = XGetVisualInfo(display, VisualIDMask, &wanted, &found);
    }
    int buffers = 0;
    int samples = 0;
    const bool read = info != nullptr && found > 0 &&
                      glXGetConfig(display, info, GLX_SAMPLE_BUFFERS, &buffers) == 0 &&
                      glXGetConfig(display, info, GLX_SAMPLES, &samples) == 0;
    if (info != nullptr) {
        XFree(info);
    }
    XCloseDisplay(display);
    if (!read) {
        fprintf(stderr, "window_samples: cannot read the visual of window %s\n", argv[1]);
        return 1;
    }
    printf("sample buffers %d samples %d\n", buffers, samples);
    return 0;
}
