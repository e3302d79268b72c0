#include "format.h"

#ifdef formatText
// glibc's own is used.
#else
#include <stdarg.h>
#include <string.h>

namespace {

// Where formatted text goes: a fixed buffer, sent on to a stream (if any) whenever it fills.
struct Sink {
    char* out;
    size_t size;
    size_t used;    // bytes in out
    size_t total;   // bytes formatted in all
    FILE* stream;
};

void flushSink(Sink& sink) {
    if (sink.stream && sink.used > 0) fwrite(sink.out, 1, sink.used, sink.stream);
    sink.used = 0;
}

void put(Sink& sink, const char* text, size_t length) {
    sink.total += length;
    for (size_t i = 0; i < length; ++i) {
        // A string keeps its last byte for the terminating zero; a stream's buffer does not.
        if (sink.used + (sink.stream ? 0 : 1) >= sink.size) {
            if (!sink.stream) continue;
            flushSink(sink);
        }
        sink.out[sink.used++] = text[i];
    }
}

void putPadded(Sink& sink, const char* text, size_t length, size_t width, char pad) {
    for (; width > length; --width) put(sink, &pad, 1);
    put(sink, text, length);
}

// Digits of value in base (10 or 16), a minus sign before them if negative.
size_t digits(char* text, unsigned long value, unsigned base, bool upper, bool negative) {
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[24];
    size_t count = 0;
    do {
        reversed[count++] = alphabet[value % base];
        value /= base;
    } while (value != 0);
    size_t length = 0;
    if (negative) text[length++] = '-';
    while (count > 0) text[length++] = reversed[--count];
    return length;
}

// The analyzer takes the va_list that each caller has started for an uninitialised one.
// NOLINTBEGIN(clang-analyzer-valist.Uninitialized)
void formatInto(Sink& sink, const char* format, va_list args) {
    for (const char* at = format; *at;) {
        const char* percent = strchr(at, '%');
        if (!percent) {
            put(sink, at, strlen(at));
            break;
        }
        put(sink, at, static_cast<size_t>(percent - at));
        at = percent + 1;

        char pad = ' ';
        if (*at == '0') {
            pad = '0';
            ++at;
        }
        size_t width = 0;
        for (; *at >= '0' && *at <= '9'; ++at) width = width * 10 + static_cast<size_t>(*at - '0');
        int precision = -1;
        if (at[0] == '.' && at[1] == '*') {
            precision = va_arg(args, int);
            at += 2;
        }

        char text[24];
        size_t length;
        switch (*at) {
            case 'd': {
                const int value = va_arg(args, int);
                // Negated as unsigned, which holds the magnitude of INT_MIN too.
                const unsigned magnitude =
                    value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
                length = digits(text, magnitude, 10, false, value < 0);
                break;
            }
            case 'u':
                length = digits(text, va_arg(args, unsigned), 10, false, false);
                break;
            case 'x':
            case 'X':
                length = digits(text, va_arg(args, unsigned), 16, *at == 'X', false);
                break;
            case 'c':
                text[0] = static_cast<char>(va_arg(args, int));
                length = 1;
                break;
            case 's': {
                const char* string = va_arg(args, const char*);
                length = precision >= 0 ? strnlen(string, static_cast<size_t>(precision))
                                        : strlen(string);
                putPadded(sink, string, length, width, ' ');
                ++at;
                continue;
            }
            case '%':
                text[0] = '%';
                length = 1;
                break;
            default:  // not one of the conversions above: shown as it stands
                put(sink, percent, static_cast<size_t>(at - percent));
                continue;
        }
        // Zero padding goes after the sign, as printf puts it.
        if (pad == '0' && text[0] == '-' && width > length) {
            put(sink, text, 1);
            putPadded(sink, text + 1, length - 1, width - 1, pad);
        } else {
            putPadded(sink, text, length, width, pad);
        }
        ++at;
    }
}
// NOLINTEND(clang-analyzer-valist.Uninitialized)

}  // namespace

// printf's own interface, which the format attribute lets the compiler check.
int formatText(char* out, size_t size, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    Sink sink = {out, size, 0, 0, nullptr};
    va_list args;
    va_start(args, format);
    formatInto(sink, format, args);
    va_end(args);
    if (size > 0) out[sink.used] = '\0';
    return static_cast<int>(sink.total);
}

void printText(FILE* stream, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    char buffer[512];
    Sink sink = {buffer, sizeof buffer, 0, 0, stream};
    va_list args;
    va_start(args, format);
    formatInto(sink, format, args);
    va_end(args);
    flushSink(sink);
}
#endif
