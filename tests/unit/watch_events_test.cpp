// Which events in the watched folders make ftpnames-watch rebuild the tables or ignore them, and
// how it follows a database's links to the file itself.
#include "watch_events.h"

#include <gtest/gtest.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// The watches as ftpnames-watch holds them with /etc/passwd -> /data/passwd and /etc/group ->
// /var/accounts/group while /var/accounts is missing: /etc is watch 1 for both names, /data
// watch 2 for passwd, /var watch 4 for the folder accounts.
constexpr int kEtc = 1;
constexpr int kData = 2;
constexpr int kGone = 3;  // a watch given up, no longer on any way
constexpr int kVar = 4;

// Fills the entries from the front and raises count after each, so count is both the next free
// place and the number in use. The same name may stand under two watches, as passwd does, since an
// event is matched by watch and name together.
WatchedNames linkedLayout() {
    WatchedNames watched = {};
    const std::pair<int, const char*> names[] = {
        {kEtc, "passwd"}, {kData, "passwd"}, {kEtc, "group"}, {kVar, "accounts"}};
    for (const auto& [wd, name] : names) {
        watched.names[watched.count].wd = wd;
        strcpy(watched.names[watched.count].name, name);
        ++watched.count;
    }
    return watched;
}

// An empty name stands for an event about the watched folder itself or the queue, which carries no
// name.
struct Event {
    int wd;
    uint32_t mask;
    std::string name;
};

// Events laid out as read() returns them: each name zero-padded to a multiple of 4 bytes.
std::string eventBuffer(const std::vector<Event>& events) {
    std::string buffer;
    for (const Event& one : events) {
        inotify_event event = {};
        event.wd = one.wd;
        event.mask = one.mask;
        // Adding 4 before rounding down leaves room for at least one zero byte: passwd, 6 long,
        // gives 10 / 4 * 4 = 8, and motd, 4 long, gives 8 and not 4. An event without a name has
        // length 0.
        event.len = one.name.empty() ? 0 : static_cast<uint32_t>((one.name.size() + 4) / 4 * 4);
        // The header goes in as raw bytes with the padded name straight after it, so the next
        // header starts at the size of the header plus len, which is how a reader steps from one
        // event to the next.
        buffer.append(reinterpret_cast<const char*>(&event), sizeof event);
        std::string name = one.name;
        name.resize(event.len, '\0');
        buffer += name;
    }
    return buffer;
}

struct Case {
    const char* name;
    std::vector<Event> events;
    size_t cutShort;  // bytes missing from the end of the buffer
    Verdict verdict;
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. A buffer with several events needs just one that matters to give Rebuild,
// wherever it stands; DraftThenRename has it in the middle.
const Case kCases[] = {
    {"PasswdRenamedOver_Rebuild", {{kEtc, IN_MOVED_TO, "passwd"}}, 0, Verdict::Rebuild},
    {"GroupRenamedOver_Rebuild", {{kEtc, IN_MOVED_TO, "group"}}, 0, Verdict::Rebuild},
    {"PasswdWrittenInPlace_Rebuild", {{kEtc, IN_CLOSE_WRITE, "passwd"}}, 0, Verdict::Rebuild},
    {"LinkCreatedInPlace_Rebuild", {{kEtc, IN_CREATE, "passwd"}}, 0, Verdict::Rebuild},
    {"TargetRenamedOver_Rebuild", {{kData, IN_MOVED_TO, "passwd"}}, 0, Verdict::Rebuild},
    {"TargetWrittenInPlace_Rebuild", {{kData, IN_CLOSE_WRITE, "passwd"}}, 0, Verdict::Rebuild},
    {"DraftAndBackup_Ignore",
     {{kEtc, IN_CLOSE_WRITE, "passwd+"}, {kEtc, IN_MOVED_TO, "passwd-"},
      {kEtc, IN_CLOSE_WRITE, "group+"}},
     0,
     Verdict::Ignore},
    {"DraftAndBackupBesideTarget_Ignore",
     {{kData, IN_CLOSE_WRITE, "passwd+"}, {kData, IN_CREATE, "passwd-"}},
     0,
     Verdict::Ignore},
    // Only passwd is watched in /data: a group there is not the one in use.
    {"OtherDatabaseBesideTarget_Ignore", {{kData, IN_MOVED_TO, "group"}}, 0, Verdict::Ignore},
    {"ShadowRenamedOver_Ignore", {{kEtc, IN_MOVED_TO, "shadow"}, {kEtc, IN_MOVED_TO, "gshadow"}},
     0, Verdict::Ignore},
    {"NameOnlyStartsAlike_Ignore", {{kEtc, IN_MOVED_TO, "passwdx"}, {kEtc, IN_MOVED_TO, "grou"}},
     0, Verdict::Ignore},
    {"PasswdOpenedOnly_Ignore", {{kEtc, IN_OPEN | IN_ACCESS, "passwd"}}, 0, Verdict::Ignore},
    {"DraftThenRename_Rebuild",
     {{kEtc, IN_CLOSE_WRITE, "passwd+"}, {kEtc, IN_MOVED_TO, "passwd"},
      {kEtc, IN_MOVED_TO, "shadow"}},
     0,
     Verdict::Rebuild},
    {"QueueOverflowed_Rebuild", {{-1, IN_Q_OVERFLOW, ""}}, 0, Verdict::Rebuild},
    {"WatchRemoved_Rebuild", {{kEtc, IN_IGNORED, ""}}, 0, Verdict::Rebuild},
    {"TargetFolderUnmounted_Rebuild", {{kData, IN_UNMOUNT, ""}, {kData, IN_IGNORED, ""}}, 0,
     Verdict::Rebuild},
    {"FolderDeleted_Rebuild", {{kEtc, IN_DELETE_SELF, ""}}, 0, Verdict::Rebuild},
    {"GivenUpWatchEnds_Ignore", {{kGone, IN_IGNORED, ""}}, 0, Verdict::Ignore},
    {"GivenUpWatchStraggler_Ignore", {{kGone, IN_MOVED_TO, "passwd"}}, 0, Verdict::Ignore},
    // The missing folder renamed into place (a swap's second half) or made anew.
    {"MissingFolderRenamedIn_Rebuild", {{kVar, IN_MOVED_TO | IN_ISDIR, "accounts"}}, 0,
     Verdict::Rebuild},
    {"MissingFolderMade_Rebuild", {{kVar, IN_CREATE | IN_ISDIR, "accounts"}}, 0, Verdict::Rebuild},
    {"OthersBesideMissingFolder_Ignore",
     {{kVar, IN_CREATE | IN_ISDIR, "accounts.new"}, {kVar, IN_CLOSE_WRITE, "messages"},
      {kVar, IN_MOVED_TO, "group"}},
     0,
     Verdict::Ignore},
    {"EventCutShort_Rebuild", {{kEtc, IN_MOVED_TO, "shadow"}, {kEtc, IN_MOVED_TO, "motd"}}, 3,
     Verdict::Rebuild},
    {"Nothing_Ignore", {}, 0, Verdict::Ignore},
};

// GoogleTest finds this through the namespace of Case, so the two must stay in the same one.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class WatchEvents : public ::testing::TestWithParam<Case> {};

TEST_P(WatchEvents, BufferVerdict) {
    const Case& c = GetParam();
    const std::string buffer = eventBuffer(c.events);
    // The cut shortens only the length passed on. In EventCutShort the last event takes 16 bytes
    // of header and 8 of name, so 3 bytes less leaves the header whole and its name running past
    // the end. Neither event there concerns a watched name, so Rebuild can come only from the cut.
    EXPECT_EQ(bufferVerdict(linkedLayout(), buffer.data(), buffer.size() - c.cutShort), c.verdict);
}

// Generic, so that one lambda serves all three suites; each case type has to have a name member
// for it.
constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Cases, WatchEvents, ::testing::ValuesIn(kCases), caseName);

// When fits is false, folder and last are only placeholders and are not compared.
struct SplitCase {
    const char* name;
    const char* path;
    bool fits;
    const char* folder;
    const char* last;
};

// The split is at the last slash. A path directly under the root gives the folder as a slash, not
// as an empty string, and a path with nothing after its last slash has no name to watch and is
// refused.
const SplitCase kSplitCases[] = {
    {"InEtc_Split", "/etc/passwd", true, "/etc", "passwd"},
    {"AtRoot_FolderIsRoot", "/passwd", true, "/", "passwd"},
    {"Deeper_Split", "/data/accounts/group", true, "/data/accounts", "group"},
    {"DotsKept_KernelResolvesThem", "/etc/../data/passwd", true, "/etc/../data", "passwd"},
    {"TrailingSlash_NoName", "/etc/", false, "", ""},
    {"NoSlash_Refused", "passwd", false, "", ""},
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitPath : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPath, FolderAndName) {
    const SplitCase& c = GetParam();
    char folder[64] = "", name[16] = "";
    ASSERT_EQ(splitPath(c.path, folder, sizeof folder, name, sizeof name), c.fits);
    // After a refusal the contents of the two buffers are not looked at, so the cases promise
    // nothing about them.
    if (!c.fits) return;
    EXPECT_STREQ(folder, c.folder);
    EXPECT_STREQ(name, c.last);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitPath, ::testing::ValuesIn(kSplitCases), caseName);

// May share its suite name with the parameterised tests above, because those run under the prefix
// Cases/.
TEST(SplitPath, NameLongerThanRoom_Refused) {
    char folder[64], name[4];
    // passwd needs 7 bytes with its terminating zero, and name has 4.
    EXPECT_FALSE(splitPath("/etc/passwd", folder, sizeof folder, name, sizeof name));
    char small[4];
    EXPECT_FALSE(splitPath("/data/passwd", small, sizeof small, name, sizeof name));
}

// link is the path of the symlink itself, target the text stored in it, and leadsTo the path to
// look at next.
struct LinkCase {
    const char* name;
    const char* link;
    const char* target;
    const char* leadsTo;
};

// A relative target is joined to the folder of the link, not to the working directory. Parts with
// two dots stay in the result: when a folder on the way is itself a link, striking them out of the
// text could name a different file.
const LinkCase kLinkCases[] = {
    {"Absolute_AsIs", "/etc/passwd", "/data/passwd", "/data/passwd"},
    {"Relative_FromLinksFolder", "/etc/passwd", "../data/passwd", "/etc/../data/passwd"},
    {"SameFolder_FromLinksFolder", "/etc/passwd", "passwd.real", "/etc/passwd.real"},
    {"FromDeeperLink_ThatFolder", "/data/a/passwd", "b/passwd", "/data/a/b/passwd"},
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkTarget : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkTarget, Path) {
    const LinkCase& c = GetParam();
    char out[64];
    ASSERT_TRUE(linkTarget(c.link, c.target, out, sizeof out));
    EXPECT_STREQ(out, c.leadsTo);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkTarget, ::testing::ValuesIn(kLinkCases), caseName);

TEST(LinkTarget, LongerThanRoom_Refused) {
    char out[12];
    // The 12 characters of the target need a 13th byte for the terminating zero, one more than
    // there is.
    EXPECT_FALSE(linkTarget("/etc/passwd", "/data/passwd", out, sizeof out));
    // Joined to the link's folder this is /etc/data/passwd, 17 bytes with the zero. In the next
    // check /etc/pass takes 10 and fits.
    EXPECT_FALSE(linkTarget("/etc/passwd", "data/passwd", out, sizeof out));
    EXPECT_TRUE(linkTarget("/etc/passwd", "pass", out, sizeof out));
}

}  // namespace
