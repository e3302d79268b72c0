// Conversions of duskctl's command line that need no process state.
#pragma once

#include <stdint.h>

// Converts text as "%i" would (blanks, sign, decimal, 0x hex, 0 octal, trailing text ignored).
// Returns false when no number starts the text or it lies outside the signed 32-bit range.
bool parseDuration(const char* text, int32_t* seconds);

// True for the characters printed as themselves in the unknown-option message.
inline bool isPrintableOption(int code) { return code >= 0x20 && code <= 0x7E; }
