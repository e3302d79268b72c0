// Whether uClibc-ng's reader reads every line of an account file whole: each fits its line
// buffer and holds no NUL byte. Pure: the caller feeds it the file's bytes, so tests drive it
// alone.
//
// uClibc-ng's fgetpwent_r and fgetgrent_r read one line at a time into the caller's buffer and
// skip a line that does not fit without a word; a line of more than twice the buffer makes them
// skip the entry after it too. A group entry's member pointers share the buffer with its line:
// after the line and its terminating zero, aligned for a pointer, one pointer per member and a
// null one. A NUL byte (a power cut during an append can leave one) ends the line for its
// parser, which then finds too few fields and skips the entry, again without a word, where
// glibc's reads the entry up to the NUL.
#pragma once

#include <stddef.h>

enum class AccountFile { Users, Groups };

// The bytes the reader needs for a line of length bytes (its newline not counted), read into a
// buffer aligned for pointers of pointerSize bytes: the line, its newline and a zero, for
// fgets; for a group entry (3 colons or more) also the member table, where memberList says
// whether anything follows the third colon and commas counts the commas there.
size_t readerBytesNeeded(AccountFile file, size_t length, int colons, bool memberList,
                         size_t commas, size_t pointerSize);

// Follows an account file through lineFitFeed; lineFitEnd closes the last line and says
// whether every line fitted a buffer of bufferSize bytes and held no NUL byte.
struct LineFitCheck {
    AccountFile file;
    size_t bufferSize;
    size_t pointerSize = sizeof(char*);
    bool allReadWhole = true;
    // The line read so far.
    size_t length = 0;
    int colons = 0;
    bool memberList = false;
    size_t commas = 0;
};

void lineFitFeed(LineFitCheck& check, const char* bytes, size_t count);
bool lineFitEnd(LineFitCheck& check);
