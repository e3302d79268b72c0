// Which events in the accounts folder make ftpnames-watch rebuild the tables, stop, or ignore them.
#include "watch_events.h"

#include <gtest/gtest.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct Event {
    uint32_t mask;
    std::string name;
};

// Events laid out as read() returns them: each name zero-padded to a multiple of 4 bytes.
std::string eventBuffer(const std::vector<Event>& events) {
    std::string buffer;
    for (const Event& one : events) {
        inotify_event event = {};
        event.wd = 1;
        event.mask = one.mask;
        event.len = one.name.empty() ? 0 : static_cast<uint32_t>((one.name.size() + 4) / 4 * 4);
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

const Case kCases[] = {
    {"PasswdRenamedOver_Rebuild", {{IN_MOVED_TO, "passwd"}}, 0, Verdict::Rebuild},
    {"GroupRenamedOver_Rebuild", {{IN_MOVED_TO, "group"}}, 0, Verdict::Rebuild},
    {"PasswdWrittenInPlace_Rebuild", {{IN_CLOSE_WRITE, "passwd"}}, 0, Verdict::Rebuild},
    {"DraftAndBackup_Ignore",
     {{IN_CLOSE_WRITE, "passwd+"}, {IN_MOVED_TO, "passwd-"}, {IN_CLOSE_WRITE, "group+"}},
     0,
     Verdict::Ignore},
    {"ShadowRenamedOver_Ignore", {{IN_MOVED_TO, "shadow"}, {IN_MOVED_TO, "gshadow"}}, 0,
     Verdict::Ignore},
    {"NameOnlyStartsAlike_Ignore", {{IN_MOVED_TO, "passwdx"}, {IN_MOVED_TO, "grou"}}, 0,
     Verdict::Ignore},
    {"PasswdOpenedOnly_Ignore", {{IN_OPEN | IN_ACCESS, "passwd"}}, 0, Verdict::Ignore},
    {"DraftThenRename_Rebuild",
     {{IN_CLOSE_WRITE, "passwd+"}, {IN_MOVED_TO, "passwd"}, {IN_MOVED_TO, "shadow"}},
     0,
     Verdict::Rebuild},
    {"QueueOverflowed_Rebuild", {{IN_Q_OVERFLOW, ""}}, 0, Verdict::Rebuild},
    {"WatchRemoved_Stop", {{IN_MOVED_TO, "passwd"}, {IN_IGNORED, ""}}, 0, Verdict::Stop},
    {"FolderUnmounted_Stop", {{IN_UNMOUNT, ""}}, 0, Verdict::Stop},
    {"FolderDeleted_Stop", {{IN_DELETE_SELF, ""}}, 0, Verdict::Stop},
    {"EventCutShort_Rebuild", {{IN_MOVED_TO, "shadow"}, {IN_MOVED_TO, "motd"}}, 3,
     Verdict::Rebuild},
    {"Nothing_Ignore", {}, 0, Verdict::Ignore},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class WatchEvents : public ::testing::TestWithParam<Case> {};

TEST_P(WatchEvents, BufferVerdict) {
    const Case& c = GetParam();
    const std::string buffer = eventBuffer(c.events);
    EXPECT_EQ(bufferVerdict(buffer.data(), buffer.size() - c.cutShort), c.verdict);
}

constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Cases, WatchEvents, ::testing::ValuesIn(kCases), caseName);

}  // namespace
