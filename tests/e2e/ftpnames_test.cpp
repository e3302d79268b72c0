// ftpnames as installed, run against fixture account databases bound over /etc in a private
// namespace with /var on a scratch folder: the tables it leaves, its exit status, and what a
// failed write or a kill in mid-run leaves behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "account_files.h"
#include "installed.h"

namespace {

using namespace std::string_literals;

std::string zeros(size_t count) { return std::string(count, '\0'); }

// The tables' folder after a run that got as far as locking it: the tables and the lock file,
// which stays, and no temporary file.
const std::string kTablesAndLock = ".lock\ngroups\nusers\n";

// Fixture databases and the folder shown as /var, and ftpnames run against them.
class FtpnamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        ASSERT_EQ(runProgram({"mkdir", "-p", dir_}).status, 0);
        // Files only, so no other source adds entries.
        writeFile(fixtures_ / "nsswitch.conf", "passwd: files\ngroup: files\n");
        setDatabases("", "");
    }

    void setDatabases(const std::string& passwd, const std::string& group) {
        writeFile(fixtures_ / "passwd", passwd);
        writeFile(fixtures_ / "group", group);
    }

    // The namespace: the fixture databases over /etc, the scratch folder as /var.
    std::vector<std::string> sandboxOptions() const {
        return {
            "--var", var_.path(),
            "--bind", fixtures_ / "passwd:/etc/passwd",
            "--bind", fixtures_ / "group:/etc/group",
            "--bind", fixtures_ / "nsswitch.conf:/etc/nsswitch.conf",
        };
    }

    std::vector<std::string> command(const std::vector<std::string>& options = {}) const {
        return sandboxRun(sandboxOptions() + options) + installedCommand("ftpnames");
    }

    RunResult run(const std::vector<std::string>& options = {}) {
        return runProgram(command(options));
    }

    // What the tables' folder holds, one name a line: no temporary file may stay behind.
    std::string listing() const { return runProgram({"ls", "-A", dir_}).out; }

    ScratchDir fixtures_;
    ScratchDir var_;
    const std::string dir_ = var_ / "adm/ftp";
    const std::string users_ = var_ / "adm/ftp/users";
    const std::string groups_ = var_ / "adm/ftp/groups";
};

struct LayoutCase {
    const char* name;
    Entries users, groups;
    std::string usersTable, groupsTable;
};

// Ids first, first + 1, ... with names prefix + number.
Entries consecutive(uint32_t first, uint32_t count, const std::string& prefix) {
    Entries entries;
    for (uint32_t i = 0; i < count; ++i) entries.push_back({first + i, prefix + std::to_string(i)});
    return entries;
}

const Entries kGapsAndDescending = {{40, "u40"}, {41, "u41"}, {3, "u3"},  {2, "u2"},
                                    {39, "u39"}, {42, "u42"}, {70, "u70"}};

const LayoutCase kLayoutCases[] = {
    {"RootFirst", {{0, "root"}}, {{0, "root"}}, "root    ", "root    "},
    // Bytes 8 to 17, the ninth byte of slot 0 and all of slot 1, are zero.
    {"Ids0And2",
     {{0, "root"}, {2, "daemon"}},
     {{2, "bin"}, {0, "root"}},
     "root    " + zeros(10) + "daemon  ",
     "root    " + zeros(10) + "bin     "},
    {"DuplicateIdLaterWins",
     {{3, "first"}, {3, "second"}},
     {{1, "old"}, {0, "x"}, {1, "new"}},
     zeros(27) + "second  ",
     "x       " + zeros(1) + "new     "},
    {"DuplicateAfterAFarId",
     {{1, "a"}, {500, "far"}, {1, "b"}},
     {{0, "root"}},
     tableOf({{1, "b"}, {500, "far"}}),
     "root    "},
    {"NamesOf8And12",
     {{0, "exactly8"}, {1, "twelve_chars"}},
     {{0, "group_of_twelve"}},
     "exactly8" + zeros(1) + "twelve_c",
     "group_of"},
    // In 32 bits, 9 × id would be -18, 5 and -2147483641: none of these may land anywhere.
    {"IdsWithoutSlot",
     {{0, "root"}, {4294967294u, "nobody"}, {477218589, "wraps"}, {1, "bin"}, {238609295, "neg"}},
     {{4294967294u, "nogroup"}},
     "root    " + zeros(1) + "bin     ",
     ""},
    {"GapsAndDescendingIds",
     kGapsAndDescending,
     {{100, "g100"}, {10, "g10"}, {12, "g12"}, {11, "g11"}},
     tableOf(kGapsAndDescending),
     tableOf({{10, "g10"}, {11, "g11"}, {12, "g12"}, {100, "g100"}})},
    {"ManyConsecutive",
     consecutive(0, 300, "user"),
     {{0, "root"}},
     tableOf(consecutive(0, 300, "user")),
     "root    "},
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class FtpnamesLayout : public FtpnamesTest, public ::testing::WithParamInterface<LayoutCase> {};

// Old tables longer than any new one: nothing of them may remain.
TEST_P(FtpnamesLayout, Databases_GiveSlotTablesAndNothingElse) {
    const LayoutCase& c = GetParam();
    setDatabases(passwdOf(c.users), groupOf(c.groups));
    writeFile(users_, std::string(5000, 'U'));
    writeFile(groups_, std::string(5000, 'G'));

    const RunResult result = run();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(users_), c.usersTable);
    EXPECT_EQ(readFile(groups_), c.groupsTable);
    EXPECT_EQ(listing(), kTablesAndLock);
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpnamesLayout, ::testing::ValuesIn(kLayoutCases), caseName);

// Long account lines, which uClibc-ng's own getpwent and getgrent skip without a word (they read
// into 256 bytes, a group's member pointers included; past 510 bytes they skip the entry after
// it too). Every entry that glibc reads is in the tables, or the table fails and the old one
// stays: on uClibc-ng ftpnames reads into a buffer of 64 KiB and fails the table of a file that
// holds a line the reader would skip. A line just fits it, or is a byte too long.
constexpr size_t kReaderBuffer = 65536;

// A passwd entry whose line is length bytes long (newline not counted), or as short as it
// comes (0): its comment field pads it.
std::string passwdLine(uint32_t id, const std::string& name, size_t length = 0) {
    const std::string head = name + ":x:" + std::to_string(id) + ":100:";
    const std::string tail = ":/home/" + name + ":/bin/sh";
    const size_t pad = length > head.size() + tail.size() ? length - head.size() - tail.size() : 0;
    return head + std::string(pad, 'c') + tail + "\n";
}

// A group entry with members of five letters, its first member padded for a line of length
// bytes, or as short as it comes (0).
std::string groupLine(uint32_t id, const std::string& name, int members, size_t length = 0) {
    std::string list;
    for (int i = 0; i < members; ++i) {
        const std::string number = std::to_string(10000 + i);
        list += (i ? ",m" : "m") + number.substr(1);
    }
    const std::string head = name + ":x:" + std::to_string(id) + ":";
    const size_t pad = length > head.size() + list.size() ? length - head.size() - list.size() : 0;
    return head + std::string(pad, 'p') + list + "\n";
}

// The longest group line whose members' pointers still fit the buffer: past the line and its
// zero, aligned, a pointer for each member and a null one.
size_t longestGroupLine(int members) {
    return kReaderBuffer - sizeof(char*) * static_cast<size_t>(members + 1) - 1;
}

struct LongLineCase {
    const char* name;
    std::string passwd, group;
    Entries users, groups;  // what the files hold
    int uclibcStatus;       // ftpnames' exit status on uClibc-ng: 0 with both tables written
    int muslStatus = 0;     // the same on musl
};

const std::string kRootUser = passwdLine(0, "root"), kRootGroup = groupLine(0, "root", 1);

const LongLineCase kLongLineCases[] = {
    {"GroupOfAHundredThenAnother", kRootUser,
     kRootGroup + groupLine(100, "crowd", 100) + groupLine(101, "after", 1), {{0, "root"}},
     {{0, "root"}, {100, "crowd"}, {101, "after"}}, 0},
    {"GroupOf31ShortMembers", kRootUser, kRootGroup + groupLine(31, "few", 31),
     {{0, "root"}}, {{0, "root"}, {31, "few"}}, 0},
    {"User300Bytes", kRootUser + passwdLine(300, "wide", 300), kRootGroup,
     {{0, "root"}, {300, "wide"}}, {{0, "root"}}, 0},
    {"User600BytesThenAnother",
     kRootUser + passwdLine(600, "wider", 600) + passwdLine(601, "after"), kRootGroup,
     {{0, "root"}, {600, "wider"}, {601, "after"}}, {{0, "root"}}, 0},
    {"UserLineJustFits",
     kRootUser + passwdLine(7, "full", kReaderBuffer - 2) + passwdLine(8, "after"), kRootGroup,
     {{0, "root"}, {7, "full"}, {8, "after"}}, {{0, "root"}}, 0},
    {"UserLineAByteTooLong",
     kRootUser + passwdLine(7, "over", kReaderBuffer - 1) + passwdLine(8, "after"), kRootGroup,
     {{0, "root"}, {7, "over"}, {8, "after"}}, {{0, "root"}}, 1},
    {"GroupLineJustFits", kRootUser,
     kRootGroup + groupLine(9, "full", 1000, longestGroupLine(1000)) + groupLine(10, "after", 1),
     {{0, "root"}}, {{0, "root"}, {9, "full"}, {10, "after"}}, 0},
    {"GroupLineAByteTooLong", kRootUser,
     kRootGroup + groupLine(9, "over", 1000, longestGroupLine(1000) + 1) +
         groupLine(10, "after", 1),
     {{0, "root"}}, {{0, "root"}, {9, "over"}, {10, "after"}}, 2},
    // A NUL byte in a strict line's comment, as a power cut during an append can leave: glibc
    // reads the entry up to the NUL; uClibc-ng's and musl's readers would skip it.
    {"UserNulInComment",
     kRootUser + "bob:x:5:5:Bob\0Smith:/home/bob:/bin/sh\n"s + passwdLine(6, "carol"),
     kRootGroup, {{0, "root"}, {5, "bob"}, {6, "carol"}}, {{0, "root"}}, 1, 1},
};

void PrintTo(const LongLineCase& c, std::ostream* os) { *os << c.name; }

class FtpnamesLongLines : public FtpnamesTest,
                          public ::testing::WithParamInterface<LongLineCase> {};

TEST_P(FtpnamesLongLines, EveryEntryInTheTables_OrTheTableFails) {
    const LongLineCase& c = GetParam();
    setDatabases(c.passwd, c.group);
    writeFile(users_, "old users\n");
    writeFile(groups_, "old groups\n");
    const int status = DUSK_PROGRAMS_ON_UCLIBC ? c.uclibcStatus
                       : DUSK_PROGRAMS_ON_MUSL ? c.muslStatus
                                               : 0;

    const RunResult result = run();
    EXPECT_EQ(result.status, status) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(readFile(users_), status == 1 ? "old users\n" : tableOf(c.users));
    EXPECT_EQ(readFile(groups_), status == 0 ? tableOf(c.groups) : "old groups\n");
    // No temporary file; no lock file either when the users table failed before its lock.
    const std::string left = listing();
    EXPECT_TRUE(left == kTablesAndLock || (status == 1 && left == "groups\nusers\n")) << left;
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpnamesLongLines, ::testing::ValuesIn(kLongLineCases),
                         caseName);

// The last slot starts just below 2^31 and ends past it: large-file offsets must be in use.
// The id after it has no slot and must not be written at the end either.
TEST_F(FtpnamesTest, LargestSlottedId_WritesPast2GiB) {
    setDatabases(passwdOf({{238609294, "lastslot"}, {238609295, "noslot"}}), groupOf({{0, "root"}}));
    ASSERT_EQ(run().status, 0);

    struct stat info {};
    ASSERT_EQ(stat(users_.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 2147483654);
    const int fd = open(users_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char slot[9] = {};
    EXPECT_EQ(pread(fd, slot, 8, 2147483646), 8);
    close(fd);
    EXPECT_STREQ(slot, "lastslot");
}

TEST_F(FtpnamesTest, SecondRun_GivesIdenticalTables) {
    setDatabases(passwdOf(kGapsAndDescending), groupOf({{7, "staff"}, {0, "root"}, {7, "wheel"}}));
    ASSERT_EQ(run().status, 0);
    const std::string users = readFile(users_), groups = readFile(groups_);
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(readFile(users_), users);
    EXPECT_EQ(readFile(groups_), groups);
    EXPECT_EQ(listing(), kTablesAndLock);
}

class FtpnamesClosedDescriptor : public FtpnamesTest, public ::testing::WithParamInterface<int> {};

// Started with a standard descriptor closed: no table, temporary file or lock file may take its
// number and so receive what is written there.
TEST_P(FtpnamesClosedDescriptor, TablesExactAndLockFileUntouched) {
    if (GetParam() == STDERR_FILENO && getenv("DUSK_TEST_WRAPPER")) {
        GTEST_SKIP() << "the checker in DUSK_TEST_WRAPPER needs standard error for its own reports";
    }
    setDatabases(passwdOf(kGapsAndDescending), groupOf({{7, "staff"}, {0, "root"}}));
    const RunResult result = runProgram(sandboxRun(sandboxOptions()) +
                                        withDescriptorClosed(GetParam(), installedCommand("ftpnames")));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(readFile(users_), tableOf(kGapsAndDescending));
    EXPECT_EQ(readFile(groups_), tableOf({{0, "root"}, {7, "staff"}}));
    EXPECT_EQ(readFile(dir_ + "/.lock"), "");
    EXPECT_EQ(listing(), kTablesAndLock);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, FtpnamesClosedDescriptor,
                         ::testing::Values(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO));

TEST_F(FtpnamesTest, NewTables_TakeMode0644LessUmask) {
    setDatabases(passwdOf({{0, "root"}}), groupOf({{0, "root"}}));
    const mode_t mask = umask(027);
    const RunResult result = run();
    umask(mask);
    ASSERT_EQ(result.status, 0);
    for (const std::string& table : {users_, groups_}) {
        struct stat info {};
        ASSERT_EQ(lstat(table.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << table;
        EXPECT_EQ(info.st_mode & 07777, 0640u) << table;
    }
}

TEST_F(FtpnamesTest, ExistingTables_KeepOwnerGroupAndMode) {
    setDatabases(passwdOf({{0, "root"}}), groupOf({{0, "root"}}));
    const struct {
        std::string path;
        mode_t mode;
        uid_t uid;
        gid_t gid;
    } tables[] = {{users_, 0600, 4321, 8765}, {groups_, 0664, 1234, 5678}};
    const bool root = geteuid() == 0;
    for (const auto& t : tables) {
        writeFile(t.path, "old table\n");
        ASSERT_EQ(chmod(t.path.c_str(), t.mode), 0);
        if (root) {
            ASSERT_EQ(chown(t.path.c_str(), t.uid, t.gid), 0);
        }
    }

    ASSERT_EQ(run().status, 0);
    for (const auto& t : tables) {
        struct stat info {};
        ASSERT_EQ(lstat(t.path.c_str(), &info), 0);
        EXPECT_EQ(readFile(t.path), "root    ") << t.path;
        EXPECT_EQ(info.st_mode & 07777, t.mode) << t.path;
        if (root) {
            EXPECT_EQ(info.st_uid, t.uid) << t.path;
            EXPECT_EQ(info.st_gid, t.gid) << t.path;
        }
    }
}

TEST_F(FtpnamesTest, MissingFolder_Exit1AndNothingCreated) {
    setDatabases(passwdOf({{0, "root"}}), groupOf({{0, "root"}}));
    ASSERT_EQ(rmdir(dir_.c_str()), 0);
    const RunResult result = run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(runProgram({"ls", "-A", var_ / "adm"}).out, "");
}

// A folder where the groups table belongs: the rename over it fails, so only users is new.
TEST_F(FtpnamesTest, GroupsTableBlockedByFolder_Exit2UsersRewritten) {
    setDatabases(passwdOf({{0, "root"}}), groupOf({{0, "root"}}));
    writeFile(users_, "old users\n");
    ASSERT_EQ(mkdir(groups_.c_str(), 0755), 0);
    writeFile(groups_ + "/keep", "kept\n");

    const RunResult result = run();
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(readFile(users_), "root    ");
    EXPECT_EQ(readFile(groups_ + "/keep"), "kept\n");
    EXPECT_EQ(listing(), kTablesAndLock);
}

// A file-size limit makes a write fail part way through a table, as a full device would.
struct WriteFailureCase {
    const char* name;
    Entries users, groups;
    int limit;
    int status;
    bool usersRewritten;
};

const WriteFailureCase kWriteFailureCases[] = {
    {"UsersPastLimit", {{0, "root"}, {1000, "far"}}, {{0, "root"}}, 4096, 1, false},
    {"UsersShortWriteThenFailure", consecutive(0, 300, "user"), {{0, "root"}}, 1000, 1, false},
    {"GroupsPastLimit", {{0, "root"}}, {{0, "root"}, {1000, "far"}}, 4096, 2, true},
    {"GroupsShortWriteThenFailure", {{0, "root"}}, consecutive(0, 300, "user"), 1000, 2, true},
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class FtpnamesWriteFailure : public FtpnamesTest,
                             public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(FtpnamesWriteFailure, FailedTable_KeepsOldTableAndGivesItsStatus) {
    const WriteFailureCase& c = GetParam();
    setDatabases(passwdOf(c.users), groupOf(c.groups));
    writeFile(users_, "old users\n");
    writeFile(groups_, "old groups\n");

    const RunResult result = run({"--fsize-limit", std::to_string(c.limit)});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(readFile(users_), c.usersRewritten ? tableOf(c.users) : "old users\n");
    EXPECT_EQ(readFile(groups_), "old groups\n");
    EXPECT_EQ(listing(), kTablesAndLock);
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpnamesWriteFailure, ::testing::ValuesIn(kWriteFailureCases),
                         caseName);

// A full filesystem under the tables: the table that does not fit fails as a whole, the old
// tables stay and no temporary file is left. The tmpfs exists only inside the namespace, so
// scripts there lay out the old tables and copy out what the test checks.
struct FullFilesystemCase {
    const char* name;
    Entries users, groups;
    int freePages;  // left after the old tables and a filler
    int status;
    bool usersRewritten;
};

const FullFilesystemCase kFullFilesystemCases[] = {
    {"UsersDoNotFit", {{0, "root"}}, {{0, "root"}}, 0, 1, false},
    // One free page takes the new users table; the groups table needs five.
    {"GroupsDoNotFit", {{0, "root"}}, {{0, "root"}, {2000, "far"}}, 1, 2, true},
};

void PrintTo(const FullFilesystemCase& c, std::ostream* os) { *os << c.name; }

class FtpnamesFullFilesystem : public FtpnamesTest,
                               public ::testing::WithParamInterface<FullFilesystemCase> {};

TEST_P(FtpnamesFullFilesystem, TableThatDoesNotFit_KeepsOldTableAndGivesItsStatus) {
    const FullFilesystemCase& c = GetParam();
    setDatabases(passwdOf(c.users), groupOf(c.groups));
    constexpr int kPages = 16;
    const std::string before = "cd /var/adm/ftp && printf 'old users\\n' > users && "
                               "printf 'old groups\\n' > groups && "
                               "head -c " + std::to_string((kPages - 2 - c.freePages) * 4096) +
                               " /dev/zero > filler";
    const std::string after = "cd /var/adm/ftp && cp users groups '" + fixtures_.path() +
                              "/' && ls -A > '" + fixtures_.path() + "/listing'";
    const std::vector<std::string> tmpfs = {"--tmpfs",
                                            "/var/adm/ftp:" + std::to_string(kPages * 4096)};
    const RunResult result = runProgram(sandboxRun(sandboxOptions() + tmpfs) +
                                        betweenScripts(before, installedCommand("ftpnames"), after));
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(readFile(fixtures_ / "users"), c.usersRewritten ? tableOf(c.users) : "old users\n");
    EXPECT_EQ(readFile(fixtures_ / "groups"), "old groups\n");
    EXPECT_EQ(readFile(fixtures_ / "listing"), ".lock\nfiller\ngroups\nusers\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpnamesFullFilesystem,
                         ::testing::ValuesIn(kFullFilesystemCases), caseName);

// What runs cut short left behind goes; files that only look like it, or belong to another
// name, stay.
TEST_F(FtpnamesTest, Leftovers_RemovedLookAlikesKept) {
    setDatabases(passwdOf({{0, "root"}}), groupOf({{0, "root"}}));
    for (const char* name : {".users.Ab12Cd", ".users.000000", ".groups.zz09ZZ"})
        writeFile(dir_ + "/" + name, "cut short\n");
    const std::string kept[] = {".users.keep", ".groups.bak", ".users.abc1234", ".status.Ab12Cd",
                                "users.Ab12Cd", "notes"};
    for (const std::string& name : kept) writeFile(dir_ + "/" + name, "mine\n");

    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(listing(),
              ".groups.bak\n.lock\n.status.Ab12Cd\n.users.abc1234\n.users.keep\ngroups\nnotes\nusers\n"
              "users.Ab12Cd\n");
    for (const std::string& name : kept) EXPECT_EQ(readFile(dir_ + "/" + name), "mine\n") << name;
}

// Two runs at once take turns at each table: neither takes the other's live temporary file for
// a leftover, and both end well with whole tables. Under a checker or an emulator a tenth of the
// entries still keeps a run busy for a second or more, and well inside the other's 10-second
// wait for the lock (at the whole size one run took 9.5 s under valgrind on a loaded machine).
TEST_F(FtpnamesTest, TwoRunsAtOnce_BothSucceedWithWholeTables) {
    const uint32_t scale = slowRuns() ? 10 : 1;
    const Entries users = consecutive(1000, 200000 / scale, "user");
    const Entries groups = consecutive(1000, 50000 / scale, "group");
    setDatabases(passwdOf(users), groupOf(groups));

    const int first = startProgram(command());
    const int second = startProgram(command());
    EXPECT_EQ(waitProgram(first), 0);
    EXPECT_EQ(waitProgram(second), 0);
    EXPECT_EQ(readFile(users_), tableOf(users));
    EXPECT_EQ(readFile(groups_), tableOf(groups));
    EXPECT_EQ(listing(), kTablesAndLock);
}

// A database that fails part-way through, for real: an entry too large for the address space
// the run is given. The table from it would be short, so the old one stays and the run fails
// with that table's status. The same databases without the huge entry show that the limit
// alone does no harm.
struct EnumerationFailureCase {
    const char* name;
    bool hugeUser, hugeGroup;
    int status;
    bool usersRewritten, groupsRewritten;
};

const EnumerationFailureCase kEnumerationFailureCases[] = {
    {"UserDatabaseFails", true, false, 1, false, false},
    {"GroupDatabaseFails", false, true, 2, true, false},
    {"NeitherFails", false, false, 0, true, true},
};

void PrintTo(const EnumerationFailureCase& c, std::ostream* os) { *os << c.name; }

class FtpnamesEnumerationFailure
    : public FtpnamesTest,
      public ::testing::WithParamInterface<EnumerationFailureCase> {};

TEST_P(FtpnamesEnumerationFailure, FailedDatabase_KeepsOldTableAndGivesItsStatus) {
#ifdef DUSK_SANITIZE
    GTEST_SKIP() << "a sanitizer build reserves more address space than the limit allows";
#endif
    if (getenv("DUSK_TEST_WRAPPER")) {
        GTEST_SKIP() << "the limit would fall on the checker in DUSK_TEST_WRAPPER, not the program";
    }
    if (underEmulator()) {
        GTEST_SKIP() << "qemu-user keeps an address-space limit from the program it runs";
    }
    const EnumerationFailureCase& c = GetParam();
    const Entries before = consecutive(0, 1000, "a"), after = consecutive(2000, 1000, "b");
    // One line of 32 MiB, in the middle of the database.
    const std::string huge = std::string(32 << 20, 'x');
    const std::string users = passwdOf(before) +
                              (c.hugeUser ? "huge:x:1500:100:" + huge + ":/:/bin/sh\n" : "") +
                              passwdOf(after);
    const std::string groups = groupOf(before) +
                               (c.hugeGroup ? "huge:x:1500:" + huge + "\n" : "") + groupOf(after);
    setDatabases(users, groups);
    writeFile(users_, "old users\n");
    writeFile(groups_, "old groups\n");

    Entries all = before;
    all.insert(all.end(), after.begin(), after.end());
    const RunResult result = run({"--as-limit", std::to_string(16 << 20)});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(readFile(users_), c.usersRewritten ? tableOf(all) : "old users\n");
    EXPECT_EQ(readFile(groups_), c.groupsRewritten ? tableOf(all) : "old groups\n");
    EXPECT_EQ(listing(), kTablesAndLock);
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpnamesEnumerationFailure,
                         ::testing::ValuesIn(kEnumerationFailureCases), caseName);

// A database that yields no entry at all fails the run as one that fails part-way does: a
// working system always has root, and both libcs report a missing file as a normal end. A
// folder in a database's place is a read error (EISDIR) to both libcs; unlike the failure
// above it needs no limit, so it runs under qemu, sanitizers and valgrind too. A file that
// holds bytes but no entry yields none either: comments only, or the zeros a power cut leaves
// (a read error to glibc). An empty file fails the run also when another source lists entries
// of its own: systemd's lists its user records (here one under /etc/userdb) whatever the file
// holds.
enum class Database { Entries, Empty, Missing, Folder, Zeros, CommentsOnly };

struct UnusableDatabaseCase {
    const char* name;
    Database users, groups;
    int status;
    bool usersRewritten;
    bool systemdRecords = false;  // "files systemd", and a user and a group record of systemd's
};

const UnusableDatabaseCase kUnusableDatabaseCases[] = {
    {"UsersMissing", Database::Missing, Database::Entries, 1, false},
    {"UsersEmpty", Database::Empty, Database::Entries, 1, false},
    {"UsersFolder", Database::Folder, Database::Entries, 1, false},
    {"UsersZeros", Database::Zeros, Database::Entries, 1, false},
    {"UsersCommentsOnly", Database::CommentsOnly, Database::Entries, 1, false},
    {"UsersEmptyBesideSystemdRecords", Database::Empty, Database::Entries, 1, false, true},
    {"GroupsMissing", Database::Entries, Database::Missing, 2, true},
    {"GroupsEmpty", Database::Entries, Database::Empty, 2, true},
    {"GroupsFolder", Database::Entries, Database::Folder, 2, true},
    {"GroupsZeros", Database::Entries, Database::Zeros, 2, true},
    {"GroupsCommentsOnly", Database::Entries, Database::CommentsOnly, 2, true},
    {"GroupsEmptyBesideSystemdRecords", Database::Entries, Database::Empty, 2, true, true},
};

void PrintTo(const UnusableDatabaseCase& c, std::ostream* os) { *os << c.name; }

// Why systemd's name service cannot list its records here, or an empty string when it can.
std::string systemdRecordsProblem(const std::string& etc) {
    const RunResult probe = runProgram(sandboxRun({"--bind", etc + ":/etc"}) +
                                       std::vector<std::string>{"getent", "passwd", "4000"});
    return probe.out == "dropin:x:4000:4000:dropin:/home/dropin:/bin/bash\n"
               ? ""
               : "getent passwd gave \"" + probe.out + "\" (install libnss-systemd)";
}

class FtpnamesUnusableDatabase : public FtpnamesTest,
                                 public ::testing::WithParamInterface<UnusableDatabaseCase> {};

TEST_P(FtpnamesUnusableDatabase, NoEntry_KeepsOldTableAndGivesItsStatus) {
    const UnusableDatabaseCase& c = GetParam();
    const Entries entries = {{0, "root"}, {1, "daemon"}};
    // An /etc of its own, so that a database can be missing altogether.
    const std::string etc = fixtures_ / "etc";
    ASSERT_EQ(mkdir(etc.c_str(), 0755), 0);
    writeFile(etc + "/nsswitch.conf", c.systemdRecords ? "passwd: files systemd\ngroup: files systemd\n"
                                                       : readFile(fixtures_ / "nsswitch.conf"));
    const std::pair<Database, std::string> databases[] = {
        {c.users, passwdOf(entries)}, {c.groups, groupOf(entries)}};
    const std::string paths[] = {etc + "/passwd", etc + "/group"};
    for (int i = 0; i < 2; ++i) {
        const auto& [kind, text] = databases[i];
        if (kind == Database::Entries) writeFile(paths[i], text);
        if (kind == Database::Empty) writeFile(paths[i], "");
        if (kind == Database::Zeros) writeFile(paths[i], zeros(4096));
        // Comments without the fields of an entry: musl reads a commented entry as an entry.
        if (kind == Database::CommentsOnly)
            writeFile(paths[i], "# The accounts live elsewhere.\n#\n");
        if (kind == Database::Folder) {
            ASSERT_EQ(mkdir(paths[i].c_str(), 0755), 0);
        }
    }
    if (c.systemdRecords) {
        // A record for the empty database, by name and by the id link that its walk goes by.
        const std::string userdb = etc + "/userdb";
        ASSERT_EQ(mkdir(userdb.c_str(), 0755), 0);
        if (c.users == Database::Empty) {
            writeFile(userdb + "/dropin.user", R"({"userName":"dropin","uid":4000})" "\n");
            ASSERT_EQ(symlink("dropin.user", (userdb + "/4000.user").c_str()), 0);
            REQUIRE_NOTHING_MISSING(systemdRecordsProblem(etc), "systemd name service");
        } else {
            writeFile(userdb + "/dropin.group", R"({"groupName":"dropin","gid":4000})" "\n");
            ASSERT_EQ(symlink("dropin.group", (userdb + "/4000.group").c_str()), 0);
        }
    }
    writeFile(users_, "old users\n");
    writeFile(groups_, "old groups\n");

    const RunResult result =
        runProgram(sandboxRun({"--var", var_.path(), "--bind", etc + ":/etc"}) +
                   installedCommand("ftpnames"));
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(readFile(users_), c.usersRewritten ? tableOf(entries) : "old users\n");
    EXPECT_EQ(readFile(groups_), "old groups\n");
    // No temporary file; the lock file only if a rebuild got as far as taking it.
    const std::string left = listing();
    EXPECT_TRUE(left == kTablesAndLock || left == "groups\nusers\n") << left;
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpnamesUnusableDatabase,
                         ::testing::ValuesIn(kUnusableDatabaseCases), caseName);

// A user who may read the tables' folder but not write it holds every lock they can take
// there. The run neither waits for them (they hold on for a minute) nor fails.
TEST_F(FtpnamesTest, LocksHeldByAnotherUser_RunNeitherWaitsNorFails) {
    REQUIRE_ROOT();
    const Entries before = {{0, "root"}}, after = {{0, "root"}, {7, "newuser"}};
    // A first run leaves the tables and the lock file for the user to try.
    setDatabases(passwdOf(before), groupOf(before));
    ASSERT_EQ(run().status, 0);
    setDatabases(passwdOf(after), groupOf(after));

    const LockHolders holders = locksHeldByNobody("/var/adm/ftp", "/var/held-locks");
    const auto start = std::chrono::steady_clock::now();
    const RunResult result =
        runProgram(sandboxRun(sandboxOptions()) +
                   betweenScripts(holders.before, installedCommand("ftpnames"), holders.after));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    RecordProperty("run_ms", static_cast<int>(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, kRunWithoutWaiting) << "the run waited for the user's lock";
    EXPECT_EQ(readFile(users_), tableOf(after));
    EXPECT_EQ(readFile(groups_), tableOf(after));
    EXPECT_EQ(listing(), kTablesAndLock);
    EXPECT_EQ(readFile(var_ / "held-locks"),
              "held /var/adm/ftp\nheld /var/adm/ftp/groups\nheld /var/adm/ftp/users\n"
              "refused /var/adm/ftp/.lock\n");
}

// The tables' folder belongs to a user other than root, who holds its lock and does not let
// go: the run waits the bound out and fails with the users table's status, old tables kept.
TEST_F(FtpnamesTest, LockHeldByFolderOwner_RunGivesUpAfterTheBound) {
    REQUIRE_ROOT();
    setDatabases(passwdOf({{0, "root"}}), groupOf({{0, "root"}}));
    writeFile(users_, "old users\n");
    writeFile(groups_, "old groups\n");

    const AroundScripts held = lockHeldByFolderOwner("/var/adm/ftp");
    const RunResult result = runProgram(sandboxRun(sandboxOptions()) +
                                        betweenScripts(held.before, installedCommand("ftpnames"),
                                                       held.after));
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(readFile(users_), "old users\n");
    EXPECT_EQ(readFile(groups_), "old groups\n");
    EXPECT_EQ(listing(), kTablesAndLock);
    const double elapsed = std::stod("0" + readFile(var_ / "elapsed-ns")) / 1e9;
    RecordProperty("elapsed_seconds", std::to_string(elapsed));
    EXPECT_GE(elapsed, kFolderLockBound);
    EXPECT_LE(elapsed, kFolderLockBound + lateAllowance());
}

// A tables' folder on a file system without modes, where the lock file shows 0755 like every
// file: two runs in a row each rebuild both tables.
class FtpnamesModeless : public FtpnamesTest,
                         public ::testing::WithParamInterface<ModelessFileSystem> {};

TEST_P(FtpnamesModeless, TwoRuns_BothRebuildTheTables) {
    REQUIRE_ROOT();
    const AroundScripts mount = modelessMount(GetParam(), fixtures_ / "image", "/var/adm/ftp");
    REQUIRE_NOTHING_MISSING(mount.before.empty() ? mount.after : "", "file system tools");
    const Entries users = {{0, "root"}, {2, "bin"}}, groups = {{0, "root"}, {3, "sys"}};
    setDatabases(passwdOf(users), groupOf(groups));

    const RunResult result = runProgram(
        sandboxRun(sandboxOptions()) +
        betweenScripts(mount.before,
                       std::vector<std::string>{"sh", "-c", "\"$@\"; echo $?; \"$@\"; echo $?",
                                                "sh"} +
                           installedCommand("ftpnames"),
                       "ls -lA /var/adm/ftp | sed -n 's/^\\([^ ]*\\) .* \\([^ ]*\\)$/\\1 \\2/p'"
                       " >/var/seen; cp /var/adm/ftp/users /var/adm/ftp/groups /var/\n" +
                           mount.after));
    EXPECT_EQ(result.out, "0\n0\n") << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(var_ / "users"), tableOf(users));
    EXPECT_EQ(readFile(var_ / "groups"), tableOf(groups));
    // Every file shows the mode the mount gives, the lock file too; no temporary file is left.
    EXPECT_EQ(readFile(var_ / "seen"), "-rwxr-xr-x .lock\n-rwxr-xr-x groups\n-rwxr-xr-x users\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpnamesModeless, ::testing::ValuesIn(kModelessFileSystems),
                         caseName);

// A run killed at any moment of a large rebuild leaves each table whole: old or new.
TEST_F(FtpnamesTest, KilledDuringLargeRebuild_EachTableOldOrNew) {
    const Entries users = consecutive(1000, 200000, "user");
    const Entries groups = consecutive(1000, 50000, "group");
    setDatabases(passwdOf(users), groupOf(groups));
    const std::string oldUsers = tableOf({{0, "olduser"}}), oldGroups = tableOf({{0, "oldgroup"}});
    const std::string newUsers = tableOf(users), newGroups = tableOf(groups);

    // A complete run first, to know how long one takes.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run().status, 0);
    const auto whole = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(readFile(users_), newUsers);
    ASSERT_EQ(readFile(groups_), newGroups);

    int outcomes[2][2] = {};  // [users new][groups new]
    for (int step = 0; step <= 20; ++step) {
        writeFile(users_, oldUsers);
        writeFile(groups_, oldGroups);
        const int pid = startProgram(command());
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(whole * step / 20);
        kill(pid, SIGKILL);
        waitProgram(pid);

        const std::string usersNow = readFile(users_), groupsNow = readFile(groups_);
        const bool usersNew = usersNow == newUsers, groupsNew = groupsNow == newGroups;
        EXPECT_TRUE(usersNew || usersNow == oldUsers) << "users mixed, step " << step;
        EXPECT_TRUE(groupsNew || groupsNow == oldGroups) << "groups mixed, step " << step;
        EXPECT_TRUE(usersNew || !groupsNew) << "groups rebuilt before users, step " << step;
        ++outcomes[usersNew][groupsNew];
    }
    RecordProperty("old_old", outcomes[0][0]);
    RecordProperty("new_old", outcomes[1][0]);
    RecordProperty("new_new", outcomes[1][1]);

    // Whatever a killed run left behind, the next run completes.
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(readFile(users_), newUsers);
    EXPECT_EQ(readFile(groups_), newGroups);
}

}  // namespace
