// The standard descriptors kept taken for the whole run.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open, as the first step of a
// run: a program started with one closed (a cron line's or a supervisor's ">&-") would
// otherwise get that number for the next file it opens, and its messages would go into that
// file. False when /dev/null cannot be opened; the program then opens nothing else.
bool openClosedStandardDescriptors();
