/*
 * Parses through strtoll and stores the result only after both range checks pass.
 */
#include "options.h"

#include <errno.h>
#include <stdlib.h>

bool parseDuration(const char* text, int32_t* seconds) {
    char* end = nullptr;
    // strtoll never clears errno, so a stale ERANGE would reject good input.
    errno = 0;
    const long long number = strtoll(text, &end, 0);
    if (end == text || errno == ERANGE) return false;
    if (number < INT32_MIN || number > INT32_MAX) return false;
    *seconds = static_cast<int32_t>(number);
    return true;
}
