// formatText and printText: snprintf and fprintf, as the programs use them.
#pragma once

#include <stddef.h>
#include <stdio.h>

#if defined(__GLIBC__) && !defined(DUSK_OWN_FORMAT)
// glibc's printf lives in the shared library, costing a program nothing, and _FORTIFY_SOURCE
// checks its calls.
#define formatText snprintf
#define printText fprintf
#else
// Statically linked, musl's printf brings its floating-point formatting, which on armel and
// arm64 brings software floating point along: so the few conversions the programs use are
// done here. %d %u %x %X %c %s %%, with the flag 0, a width and the precision .* for %s.
// The compiler checks every call's arguments against its format, as for printf.
// As snprintf: at most size bytes with the terminating zero; returns the length the whole
// text would have.
int formatText(char* out, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// As fprintf, in one write for a short text even on an unbuffered stream.
void printText(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
#endif
