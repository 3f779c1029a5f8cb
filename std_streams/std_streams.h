// std_streams — what a program does first in main, so that its standard
// streams cannot hang it or end it.
//
// A program started with descriptor 0, 1 or 2 closed (`frostlings >&-`) hands
// that number to the next file it opens; when that is the X connection, what
// the program prints to the stream goes into the X protocol and the program
// hangs. A program whose output pipe lost its reader (`frostlings | head -4`)
// is ended by SIGPIPE at its next write. Neither happens after
// prepareStandardStreams.
#pragma once

// ---- Program start -------------------------------------------------------------

// Opens /dev/null (read and write) on each of descriptors 0, 1 and 2 that is
// not open, and sets SIGPIPE to be ignored for the whole process, so that a
// write to a pipe without reader fails with EPIPE and the program goes on.
// Call it first in main, before anything opens a file or a connection. A
// descriptor for which /dev/null cannot be opened stays closed. The
// descriptors opened here stay open until exit; nothing is owned by the caller.
void prepareStandardStreams();
