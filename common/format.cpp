#include "format.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

namespace {

// Hands text to write(2) in one call, and the rest after a short write. errno stays as it was,
// for what the caller reports next.
void writeWhole(int fd, const char* text, size_t length) {
    const int saved = errno;
    while (length > 0) {
        const ssize_t written = write(fd, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        text += written;
        length -= static_cast<size_t>(written);
    }
    errno = saved;
}

}  // namespace

void printFixed(int fd, const char* text) { writeWhole(fd, text, strlen(text)); }

#ifdef formatText
// glibc's own formatting: the message in a buffer, or past its size straight to fd.
void printText(int fd, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    char message[kMessageMost + 1];  // and vsnprintf's terminating zero
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int length = vsnprintf(message, sizeof message, format, args);
    if (length >= 0 && static_cast<size_t>(length) < sizeof message) {
        writeWhole(fd, message, static_cast<size_t>(length));
    } else if (length >= 0) {
        vdprintf(fd, format, again);
    }
    va_end(again);
    va_end(args);
}
#else
namespace {

// Where formatted text goes: a fixed buffer, sent on to a descriptor (if any) whenever it fills.
struct Sink {
    char* out;
    size_t size;
    size_t used;    // bytes in out
    size_t total;   // bytes formatted in all
    int fd;         // -1: a string
};

void flushSink(Sink& sink) {
    if (sink.fd >= 0 && sink.used > 0) writeWhole(sink.fd, sink.out, sink.used);
    sink.used = 0;
}

void put(Sink& sink, const char* text, size_t length) {
    sink.total += length;
    for (size_t i = 0; i < length; ++i) {
        // A string keeps its last byte for the terminating zero; a descriptor's buffer does not.
        if (sink.used + (sink.fd >= 0 ? 0 : 1) >= sink.size) {
            if (sink.fd < 0) continue;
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
    Sink sink = {out, size, 0, 0, -1};
    va_list args;
    va_start(args, format);
    formatInto(sink, format, args);
    va_end(args);
    if (size > 0) out[sink.used] = '\0';
    return static_cast<int>(sink.total);
}

void printText(int fd, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    char message[kMessageMost];
    Sink sink = {message, sizeof message, 0, 0, fd};
    va_list args;
    va_start(args, format);
    formatInto(sink, format, args);
    va_end(args);
    flushSink(sink);
}
#endif
