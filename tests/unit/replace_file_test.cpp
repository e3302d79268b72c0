// Whole-file replacement: old or new contents, never a mix; ownership and mode carried over.
#include <gtest/gtest.h>

#include <algorithm>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process.h"
#include "replace_file.h"

namespace {

// Uses lstat, so a symlink at path is described itself and not the file it leads to. The struct
// starts zeroed: if lstat fails, the mode stays 0 and a check for a regular file fails too.
struct stat statOf(const std::string& path) {
    struct stat info {};
    lstat(path.c_str(), &info);
    return info;
}

// Goes through one whole replacement: begin, write to the descriptor that begin left in file,
// commit. A short write counts as a failure and abandons the replacement. After a failed begin
// there is nothing to abandon. The result is false whichever step failed.
bool commitText(const std::string& path, const std::string& text, mode_t newMode = 0644) {
    FileReplacement file;
    if (replaceBegin(file, path.c_str(), newMode) < 0) return false;
    if (write(file.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        replaceAbandon(file);
        return false;
    }
    return replaceCommit(file) == 0;
}

// What the folder holds besides its lock file.
size_t entries(const std::string& dir) {
    // -A lists dot files too, so a forgotten temporary is counted. The count is of words, so a
    // name with a space would count twice, and dir must hold no single quote, as it stands between
    // two in the shell command.
    return splitWords(runProgram({"sh", "-c", "ls -A -I .lock '" + dir + "'"}).out).size();
}

class ReplaceFileTest : public ::testing::Test {
protected:
    // The umask belongs to the whole process, so it is fixed here to make the expected modes the
    // same on every machine, and put back afterwards even when a test has changed it again.
    void SetUp() override { oldMask_ = umask(022); }
    void TearDown() override { umask(oldMask_); }
    ScratchDir dir_;
    mode_t oldMask_ = 0;
};

TEST_F(ReplaceFileTest, NewFile_GetsModeLessUmaskAndNoLeftovers) {
    const std::string path = dir_ / "status";
    // 0666 less the umask 022 leaves 0644.
    ASSERT_TRUE(commitText(path, "new\n", 0666));
    EXPECT_EQ(readFile(path), "new\n");
    // The mask 07777 drops the file type bits of st_mode and keeps the permissions with the
    // setuid, setgid and sticky bits.
    EXPECT_EQ(statOf(path).st_mode & 07777, 0644u);
    EXPECT_EQ(entries(dir_.path()), 1u);
}

TEST_F(ReplaceFileTest, ExistingFile_KeepsOwnerGroupAndMode) {
    const std::string path = dir_ / "status";
    // Longer than the new text, so that writing over the old file in place without truncating
    // would leave a tail that the comparison shows.
    writeFile(path, "old contents that are longer\n");
    // 0600 differs from what a new file would get here, 0644, so finding it afterwards proves that
    // the mode came from the old file.
    chmod(path.c_str(), 0600);
    // Giving a file to another user takes root, so the owner and group are checked only then; the
    // mode is checked in either case.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    }

    ASSERT_TRUE(commitText(path, "new\n", 0666));
    EXPECT_EQ(readFile(path), "new\n");
    const struct stat info = statOf(path);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 5678u);
    }
}

TEST_F(ReplaceFileTest, PlantedSymlink_IsReplacedNotFollowed) {
    const std::string target = dir_ / "target", path = dir_ / "status";
    writeFile(target, "keep\n");
    // Were the mode taken from the file behind the link, the new file would end up 0600 instead of
    // the 0644 expected below.
    chmod(target.c_str(), 0600);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);

    ASSERT_TRUE(commitText(path, "new\n", 0666));
    EXPECT_TRUE(S_ISREG(statOf(path).st_mode));
    EXPECT_EQ(statOf(path).st_mode & 07777, 0644u);
    EXPECT_EQ(readFile(path), "new\n");
    EXPECT_EQ(readFile(target), "keep\n");
}

TEST_F(ReplaceFileTest, Abandoned_LeavesOldFileAndNoTemporary) {
    const std::string path = dir_ / "status";
    writeFile(path, "old\n");
    FileReplacement file;
    ASSERT_GE(replaceBegin(file, path.c_str(), 0644), 0);
    // The temporary already holds bytes when it is given up, so the old contents below show that
    // none of them reached the real name.
    ASSERT_EQ(write(file.fd, "partial", 7), 7);
    replaceAbandon(file);
    EXPECT_EQ(readFile(path), "old\n");
    // The one entry is status itself; a temporary left behind would make two.
    EXPECT_EQ(entries(dir_.path()), 1u);
}

TEST_F(ReplaceFileTest, MissingFolder_FailsWithNothingCreated) {
    const std::string path = dir_ / "missing/status";
    EXPECT_FALSE(commitText(path, "new\n"));
    // This would also count the missing folder, had the replacement made it.
    EXPECT_EQ(entries(dir_.path()), 0u);
}

TEST_F(ReplaceFileTest, RenameOntoFolder_FailsAndRemovesTemporary) {
    const std::string path = dir_ / "status";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    // A regular file cannot be renamed onto a folder, and the entry inside keeps this one from
    // being removed to make way. It is not counted below, since entries lists only the top level.
    ASSERT_EQ(mkdir((path + "/inside").c_str(), 0755), 0);
    EXPECT_FALSE(commitText(path, "new\n"));
    EXPECT_EQ(entries(dir_.path()), 1u);
}

// The pattern is a dot, the file's name, a dot and exactly six letters or digits. The cases that
// must not match miss it by one thing each: five or seven characters, a character of another kind,
// a different name, or no leading dot.
TEST(IsLeftoverOf, Names_MatchOnlyOwnTemporaryPattern) {
    const struct {
        const char* entry;
        bool leftover;
    } cases[] = {
        {".status.Ab12Cd", true},   {".status.000000", true},   {".status.zzzzzz", true},
        {".status.bak", false},     {".status.abc12", false},   {".status.abc1234", false},
        {".status.ab-c12", false},  {".status.ab_c12", false},  {".status.ab.c12", false},
        {"status.Ab12Cd", false},   {"..status.Ab12Cd", false}, {".statusx.Ab12Cd", false},
        {".statu.Ab12Cd", false},   {".status", false},         {".status.", false},
        {".users.Ab12Cd", false},   {"status", false},          {"", false},
        {".lock", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isLeftoverOf(c.entry, "status"), c.leftover) << c.entry;
    // If the lock file's name matched for some file name, clearing up leftovers would delete the
    // lock that replacements take turns at. The names lock and the empty one come closest to it.
    for (const char* name : {"status", "users", "groups", "lock", ""})
        EXPECT_FALSE(isLeftoverOf(kFolderLock, name)) << name;
}

TEST_F(ReplaceFileTest, Leftovers_OfOwnNameRemovedEverythingElseKept) {
    const std::string path = dir_ / "status";
    for (const char* name : {".status.Ab12Cd", ".status.000000"}) writeFile(dir_ / name, "cut\n");
    // Near misses of the pattern for status: a three-letter ending, seven characters, another
    // file's temporary, and names without the leading dot.
    const std::string kept[] = {".status.bak", ".status.abc1234", ".users.Ab12Cd", "status.keep",
                                "other"};
    for (const std::string& name : kept) writeFile(dir_ / name, "mine\n");

    ASSERT_TRUE(commitText(path, "new\n"));
    EXPECT_EQ(runProgram({"ls", "-A", dir_.path()}).out,
              ".lock\n.status.abc1234\n.status.bak\n.users.Ab12Cd\nother\nstatus\nstatus.keep\n");
    for (const std::string& name : kept) EXPECT_EQ(readFile(dir_ / name), "mine\n") << name;
}

// The lock that replacements in a folder take turns at: a file of the caller's that no one else
// may open, so no one else can hold it. It stays for the next replacement.
TEST_F(ReplaceFileTest, LockFile_PrivateToTheCallerAndKept) {
    // With nothing masked out, the 0600 expected below has to come from the replacement code and
    // cannot be the umask's doing.
    umask(0);
    ASSERT_TRUE(commitText(dir_ / "status", "new\n"));
    // The second replacement finds the lock file that the first one left and must accept it, so
    // the refusals tested further down must not cover the caller's own file.
    ASSERT_TRUE(commitText(dir_ / "status", "newer\n"));
    const struct stat info = statOf(dir_ / kFolderLock);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(readFile(dir_ / "status"), "newer\n");
}

// A lock file planted by someone who could write the folder, which its planter could hold or
// that is no lock at all: the replacement fails at once rather than wait on it, saying the lock
// was refused, the old file stays and the planted thing is left as it was.
TEST_F(ReplaceFileTest, PlantedLockFile_RefusedAndLeftAlone) {
    const struct {
        const char* name;
        std::string plant;  // shell, run in the folder
        bool needsRoot;
    } cases[] = {
        {"symlink to a private file", "umask 077; : > target; ln -s target .lock", false},
        {"dangling symlink", "ln -s nowhere .lock", false},
        {"FIFO", "mkfifo -m 600 .lock", false},
        {"folder", "mkdir -m 700 .lock", false},
        {"readable by the group", ": > .lock; chmod 640 .lock", false},
        {"writable by others", ": > .lock; chmod 602 .lock", false},
        {"another user's", ": > .lock; chmod 600 .lock; chown 65534 .lock", true},
        {"a hard link to another file", "umask 077; : > secret; ln secret .lock", false},
    };
    for (const auto& c : cases) {
        // Only root can hand the planted file to another user, so this case is passed over for
        // others.
        if (c.needsRoot && geteuid() != 0) continue;
        ScratchDir dir;
        const std::string path = dir / "status";
        writeFile(path, "old\n");
        ASSERT_EQ(runProgram({"sh", "-c", "cd '" + dir.path() + "' && " + c.plant}).status, 0)
            << c.name;
        // Taken after the planting and before the attempt. The long listing shows type, mode, link
        // count, owner, size and link target, so a change to the planted thing or a stray
        // temporary makes it differ. The empty time format keeps timestamps out of the comparison.
        const std::string before = runProgram({"ls", "-lA", "--time-style=+", dir.path()}).out;

        FileReplacement file;
        EXPECT_LT(replaceBegin(file, path.c_str(), 0644), 0) << c.name;
        EXPECT_TRUE(file.lockNotTaken) << c.name;
        EXPECT_EQ(errno, EPERM) << c.name;
        EXPECT_EQ(readFile(path), "old\n") << c.name;
        EXPECT_EQ(runProgram({"ls", "-lA", "--time-style=+", dir.path()}).out, before) << c.name;
    }
}

TEST_F(ReplaceFileTest, ManyEntries_LeftoversRemovedPastFirstBatchOfFolderRead) {
    const std::string path = dir_ / "status";
    // Far more than one read of the folder returns: leftovers among them all are found.
    for (int i = 0; i < 400; ++i) {
        char name[64];
        // Six digits make each name fit the leftover pattern, so i = 7 gives .status.000007.
        snprintf(name, sizeof name, ".status.%06d", i);
        writeFile(dir_ / name, "cut\n");
        snprintf(name, sizeof name, "a-rather-long-name-kept-beside-them-%06d", i);
        writeFile(dir_ / name, "mine\n");
    }
    ASSERT_TRUE(commitText(path, "new\n"));
    const std::string listing = runProgram({"ls", "-A", dir_.path()}).out;
    // The finished file is listed as status, without dots around it, and the long names do not
    // hold this text either, so a hit could only be a leftover.
    EXPECT_EQ(listing.find(".status."), std::string::npos);
    // The 400 kept, the new file and the lock file.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 402);
}

}  // namespace
