#include "std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

// ---- Constants -------------------------------------------------------------------

// Descriptors 0, 1 and 2.
static const int standardDescriptors = 3;

// ---- Public functions ------------------------------------------------------------

void prepareStandardStreams() {
    for (int descriptor = 0; descriptor < standardDescriptors; descriptor++) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // open takes the lowest free number; the ones below are open by now,
        // so that is this one unless another thread opened a file meanwhile.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
    signal(SIGPIPE, SIG_IGN);
}
