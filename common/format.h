// formatText, as snprintf; printText and printFixed, which write each message in one write(2).
#pragma once

#include <stddef.h>
#include <stdio.h>  // and the libc's features.h, which says which libc it is

// uClibc-ng calls itself glibc 2.2 too.
#if defined(__GLIBC__) && !defined(__UCLIBC__) && !defined(DUSK_OWN_FORMAT)
// glibc's printf lives in the shared library, costing a program nothing, and _FORTIFY_SOURCE
// checks its calls.
#define formatText snprintf
#else
// Statically linked, musl's and uClibc-ng's printf bring their floating-point formatting, which
// on armel and arm64 brings software floating point along: so the few conversions the programs
// use are done here. %d %u %x %X %c %s %%, with the flag 0, a width and the precision .* for
// %s. The compiler checks every call's arguments against its format, as for printf.
// As snprintf: at most size bytes with the terminating zero; returns the length the whole
// text would have.
int formatText(char* out, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
#endif

// The longest message that leaves in one write: as much as a pipe keeps whole (PIPE_BUF). A
// longer one (only a path or program name of thousands of bytes makes one) leaves whole, in
// several writes.
inline constexpr size_t kMessageMost = 4096;

// As dprintf: the whole message formatted first, then written to fd at once, so that a line
// on a console that others write to stays whole. Nothing goes through stdio's buffers.
void printText(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A message without conversions, as fputs, in one write.
void printFixed(int fd, const char* text);
