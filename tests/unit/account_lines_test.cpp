// Whether an account file's lines fit uClibc-ng's reader, at the edges of its own 256-byte
// buffer (the one its getpwent and getgrent use), with 4- and 8-byte pointers.
#include "account_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// A group line: head, then members names of memberLength bytes each.
std::string groupLine(const std::string& head, int members, size_t memberLength) {
    std::string line = head;
    for (int i = 0; i < members; ++i) line += (i ? "," : "") + std::string(memberLength, 'm');
    return line;
}

struct LineCase {
    const char* name;
    AccountFile file;
    size_t pointerSize;
    std::string text;  // the whole file
    bool fits;
};

// The reader needs the line, its newline and a zero (254 bytes at most in 256); a group line
// also needs, past its zero aligned for a pointer, one pointer per member and a null one.
const LineCase kLineCases[] = {
    {"Users254", AccountFile::Users, 4, std::string(254, 'u') + "\n", true},
    {"Users255", AccountFile::Users, 4, std::string(255, 'u') + "\n", false},
    {"UsersLastLineWithoutNewline254", AccountFile::Users, 4, std::string(254, 'u'), true},
    {"UsersLastLineWithoutNewline255", AccountFile::Users, 4, std::string(255, 'u'), false},
    {"Users300AmongShortLines", AccountFile::Users, 4,
     "root:x:0:0::/:/bin/sh\n" + std::string(300, 'u') + "\nbin:x:1:1::/:/bin/sh\n", false},
    // A long comment is skipped all the same, and past twice the buffer it takes the next
    // line with it.
    {"CommentPast510", AccountFile::Users, 4, "#" + std::string(510, 'c') + "\n", false},
    // A line of 136 bytes with 31 members: 140 + 32 pointers of 4 = 268 bytes.
    {"ThirtyOneShortMembers", AccountFile::Groups, 4, groupLine("members:x:50:", 31, 3) + "\n",
     false},
    // 117 bytes, 28 members: 120 + 29 × 4 = 236. 123 bytes, 32 members: 124 + 33 × 4 = 256.
    {"TwentyEightMembers", AccountFile::Groups, 4, groupLine("g:x:1:", 28, 3) + "\n", true},
    {"ThirtyTwoMembersFillTheBuffer", AccountFile::Groups, 4,
     groupLine("g:x:1:" + std::string(22, 'p'), 32, 2) + "\n", true},
    {"ThirtyTwoMembersOneByteMore", AccountFile::Groups, 4,
     groupLine("g:x:1:" + std::string(23, 'p'), 32, 2) + "\n", false},
    {"ThirtyTwoMembersWithEightBytePointers", AccountFile::Groups, 8,
     groupLine("g:x:1:" + std::string(22, 'p'), 32, 2) + "\n", false},
    // No members: the table is a null pointer where the zero goes, aligned (248 + 8).
    {"NoMembersFillTheBuffer", AccountFile::Groups, 8, std::string(243, 'g') + ":x:1:\n", true},
    {"NoMembersOneByteMore", AccountFile::Groups, 8, std::string(244, 'g') + ":x:1:\n", false},
    // Commas before the member list are not members.
    {"CommasInTheName", AccountFile::Groups, 4, "a,b,c:x:1:\n", true},
    // The same line in the users file needs no member table.
    {"GroupLineInUsers", AccountFile::Users, 4, groupLine("staff:x:50:", 31, 3) + "\n", true},
    {"Empty", AccountFile::Groups, 4, "", true},
    // A NUL byte anywhere in a line: its entry is skipped, whatever the line's length.
    {"UserNulInComment", AccountFile::Users, 4,
     "root:x:0:0::/:/bin/sh\nbob:x:5:5:Bob\0Smith:/home/bob:/bin/sh\nc:x:6:6::/:/bin/sh\n"s, false},
    {"UserNulInLastLineWithoutNewline", AccountFile::Users, 4, "root:x:0:0::/:/bin/sh\nbob\0"s,
     false},
    {"GroupNulInMembers", AccountFile::Groups, 8, "staff:x:50:ann,\0bob\n"s, false},
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineFit : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineFit, WholeFile_AndByteByByte) {
    const LineCase& c = GetParam();
    LineFitCheck whole{c.file, 256, c.pointerSize};
    lineFitFeed(whole, c.text.data(), c.text.size());
    EXPECT_EQ(lineFitEnd(whole), c.fits);

    // The file comes in pieces that split lines anywhere.
    LineFitCheck pieces{c.file, 256, c.pointerSize};
    for (char byte : c.text) lineFitFeed(pieces, &byte, 1);
    EXPECT_EQ(lineFitEnd(pieces), c.fits);
}

constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Cases, LineFit, ::testing::ValuesIn(kLineCases), caseName);

}  // namespace
