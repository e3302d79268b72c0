// ftpnames as installed against a real directory service: slapd on the loopback of a private
// network namespace, nslcd (libnss-ldapd) or sssd in front of it, nsswitch.conf naming it. A
// directory that answers fills the tables; one that is down, or dies part-way through the walk,
// leaves the old tables in place with the exit status of the table that failed.
#include <gtest/gtest.h>
#include <stdio.h>

#include <ostream>
#include <string>
#include <vector>

#include "directory_service.h"
#include "installed.h"

namespace {

const std::string kOldUsers = "old users table: kept whole\n";
const std::string kOldGroups = "old groups table: kept whole\n";
const std::string kTablesAndLock = ".lock\ngroups\nusers\n";

// The 8 name bytes of the slot of id in table.
std::string slot(const std::string& table, unsigned id) {
    const size_t offset = 9 * static_cast<size_t>(id);
    return offset + 8 <= table.size() ? table.substr(offset, 8) : "(past the end)";
}

// A table that should be the old one, described briefly when it is not (a table is megabytes).
::testing::AssertionResult isOld(const std::string& table, const std::string& old) {
    if (table == old) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "replaced: " << table.size() << " bytes, not the old "
                                         << old.size();
}

std::string name(char kind, int number) {
    char text[16];
    snprintf(text, sizeof text, "%c%07d", kind, number);
    return text;
}

// The directories, made once by the test directory_load: users u0000000... and groups
// g0000000... (testsupport/directory-service.sh).
constexpr int kUsers = 200000;  // large enough that a walk through nslcd takes seconds
constexpr int kGroups = 2000;
constexpr int kSmallUsers = 50;  // small enough for sssd to enumerate within seconds
constexpr int kSmallGroups = 5;

enum class Outcome {
    Whole,        // exit 0, both tables rebuilt with every directory account
    UsersKept,    // exit 1, both old tables untouched
    GroupsKept,   // exit 2, users rebuilt from the files, old groups table untouched
};

struct DirectoryCase {
    const char* name;
    DirectorySetup setup;
    Outcome outcome;
    bool small = false;  // the small directory, for sssd
};

// Shown by its name, not its bytes.
void PrintTo(const DirectoryCase& c, std::ostream* out) { *out << c.name; }

class FtpnamesDirectory : public ::testing::TestWithParam<DirectoryCase> {
protected:
    void SetUp() override {
        REQUIRE_NOTHING_MISSING(directoryProblem(), "directory service");
        const DirectoryCase& c = GetParam();
        if (c.setup.sssd || c.setup.passwdSources.find("sss") != std::string::npos) {
            REQUIRE_NOTHING_MISSING(sssdProblem(), "sssd");
        }
        ASSERT_EQ(runProgram({"mkdir", "-p", scratch_ / "var/adm/ftp"}).status, 0);
        writeFile(scratch_ / "var/adm/ftp/users", kOldUsers);
        writeFile(scratch_ / "var/adm/ftp/groups", kOldGroups);
    }

    std::string table(const std::string& name) const {
        return readFile(scratch_ / ("var/adm/ftp/" + name));
    }
    std::string listing() const { return runProgram({"ls", "-A", scratch_ / "var/adm/ftp"}).out; }

    ScratchDir scratch_;
};

TEST_P(FtpnamesDirectory, Run_KeepsOrRebuildsTables) {
    const DirectoryCase& c = GetParam();
    const std::string db = c.small ? DUSK_DIRECTORY_SMALL : DUSK_DIRECTORY_LARGE;
    const int users = c.small ? kSmallUsers : kUsers;
    const int groups = c.small ? kSmallGroups : kGroups;

    std::vector<std::string> command = installedCommand("ftpnames");
    if (c.setup.sssd) {
        // sssd fills its cache in the background after it starts, and enumerating gives only
        // what the cache holds: wait until every directory user is there.
        command = std::vector<std::string>{
                      "sh", "-c",
                      "tries=0; until [ \"$(getent passwd | grep -c '^u')\" -eq " +
                          std::to_string(users) + " ]; do\n"
                          "  tries=$((tries + 1)); [ $tries -le 600 ] || exit 125; sleep 0.1\n"
                          "done; exec \"$@\"",
                      "sh"} +
                  command;
    }
    const RunResult result = runWithDirectory(db, scratch_.path(), c.setup, command);

    const std::string usersTable = table("users");
    const std::string groupsTable = table("groups");
    EXPECT_EQ(listing(), kTablesAndLock) << "no temporary file stays";
    switch (c.outcome) {
    case Outcome::Whole:
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(slot(usersTable, 0), "root    ");
        EXPECT_EQ(slot(usersTable, 65534), "nobody  ");
        EXPECT_EQ(slot(usersTable, kFirstDirectoryUid), name('u', 0));
        EXPECT_EQ(slot(usersTable, kFirstDirectoryUid + users / 2), name('u', users / 2));
        EXPECT_EQ(slot(usersTable, kFirstDirectoryUid + users - 1), name('u', users - 1));
        EXPECT_EQ(usersTable.size(), 9 * static_cast<size_t>(kFirstDirectoryUid + users - 1) + 8);
        EXPECT_EQ(slot(groupsTable, 0), "root    ");
        EXPECT_EQ(slot(groupsTable, kFirstDirectoryGid), name('g', 0));
        EXPECT_EQ(slot(groupsTable, kFirstDirectoryGid + groups - 1), name('g', groups - 1));
        EXPECT_EQ(groupsTable.size(), 9 * static_cast<size_t>(kFirstDirectoryGid + groups - 1) + 8);
        break;
    case Outcome::UsersKept:
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_TRUE(isOld(usersTable, kOldUsers));
        EXPECT_TRUE(isOld(groupsTable, kOldGroups));
        break;
    case Outcome::GroupsKept:
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_EQ(slot(usersTable, 0), "root    ");
        EXPECT_EQ(slot(usersTable, 65534), "nobody  ");
        EXPECT_EQ(usersTable.size(), 9 * size_t{65534} + 8) << "the files' users alone";
        EXPECT_TRUE(isOld(groupsTable, kOldGroups));
        break;
    }
    EXPECT_EQ(result.out, "") << "ftpnames prints nothing";

    if (!c.setup.killPartWay.empty()) {
        // The kill landed inside the walk: directory users were already being written, not
        // all of them, and ftpnames was still running when it went.
        KillReport report;
        ASSERT_TRUE(readKillReport(scratch_.path(), report));
        EXPECT_GT(report.tempSize, 9LL * kFirstDirectoryUid);
        EXPECT_LT(report.tempSize, 9LL * (kFirstDirectoryUid + users - 1));
        EXPECT_TRUE(report.commandAlive);
    }
}

DirectorySetup withLdap(void (*change)(DirectorySetup&)) {
    DirectorySetup setup;
    change(setup);
    return setup;
}

const DirectoryCase kCases[] = {
    {"DirectoryAnswers_TablesWhole", {}, Outcome::Whole},
    {"SlapdDownFromStart_TablesKept",
     withLdap([](DirectorySetup& s) { s.slapd = false; }), Outcome::UsersKept},
    {"NslcdDownFromStart_TablesKept",
     withLdap([](DirectorySetup& s) { s.nslcd = false; }), Outcome::UsersKept},
    {"SlapdKilledPartWay_TablesKept",
     withLdap([](DirectorySetup& s) { s.killPartWay = "slapd"; }), Outcome::UsersKept},
    {"NslcdKilledPartWay_TablesKept",
     withLdap([](DirectorySetup& s) { s.killPartWay = "nslcd"; }), Outcome::UsersKept},
    {"GroupWalkFails_UsersRebuiltGroupsKept",
     withLdap([](DirectorySetup& s) {
         s.passwdSources = "files";
         s.slapd = false;
     }),
     Outcome::GroupsKept},
    {"SssdDown_TablesKept",
     withLdap([](DirectorySetup& s) {
         s.passwdSources = s.groupSources = "files sss";
         s.nslcd = false;
     }),
     Outcome::UsersKept},
    {"SssdEnumerates_TablesWhole",
     withLdap([](DirectorySetup& s) {
         s.passwdSources = s.groupSources = "files sss";
         s.nslcd = false;
         s.sssd = true;
     }),
     Outcome::Whole, true},
};

INSTANTIATE_TEST_SUITE_P(Directory, FtpnamesDirectory, ::testing::ValuesIn(kCases), caseName);

}  // namespace
