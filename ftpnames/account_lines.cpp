#include "account_lines.h"

namespace {

size_t alignedUp(size_t offset, size_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

void endLine(LineFitCheck& check) {
    const size_t needed = readerBytesNeeded(check.file, check.length, check.colons,
                                            check.memberList, check.commas, check.pointerSize);
    if (needed > check.bufferSize) check.allReadWhole = false;
    check.length = 0;
    check.colons = 0;
    check.memberList = false;
    check.commas = 0;
}

}  // namespace

size_t readerBytesNeeded(AccountFile file, size_t length, int colons, bool memberList,
                         size_t commas, size_t pointerSize) {
    // fgets keeps room for the newline and a zero; a line that fills the buffer is skipped.
    const size_t line = length + 2;
    if (file != AccountFile::Groups || colons < 3) return line;
    // The table starts past the zero that ends the line, or past the third colon's place when
    // there are no members; it holds one pointer per member (commas + 1) and a null one.
    const size_t table = memberList ? alignedUp(length + 1, pointerSize) + (commas + 2) * pointerSize
                                    : alignedUp(length, pointerSize) + pointerSize;
    return table > line ? table : line;
}

void lineFitFeed(LineFitCheck& check, const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const char byte = bytes[i];
        if (byte == '\n') {
            endLine(check);
            continue;
        }
        if (byte == '\0') check.allReadWhole = false;
        ++check.length;
        if (check.colons >= 3) {
            check.memberList = true;
            if (byte == ',') ++check.commas;
        }
        if (byte == ':' && check.colons < 3) ++check.colons;
    }
}

bool lineFitEnd(LineFitCheck& check) {
    // A last line without its newline is read as a line too.
    if (check.length > 0) endLine(check);
    return check.allReadWhole;
}
