// ftpnames-watch and the ftpnames start script as installed, in a private mount and PID
// namespace with a scratch /etc and /var: the tables follow the account databases through links,
// every tool's way of writing them and a mount over their folder; the start script under
// Debian's and BusyBox's start-stop-daemon, with and without logger.
#include <tuple>

#include "installed.h"

namespace {

// Inside the namespace: the installed programs at their installed paths (a tmpfs over that
// folder, with links to what was there), a private /proc, `seen NAME TABLE`, which waits up to
// 10 s for NAME in /var/adm/ftp/TABLE and says whether it came, and `said TEXT`, which waits up
// to 10 s for the watcher to have written TEXT to /var/watch.err and says only when it did not.
const std::string kSetUp =
    "set -u\n"
    "sbin=" DUSK_SBINDIR "\n"
    "mkdir -p /var/host-sbin /var/run /var/adm/ftp /var/accounts /var/accounts2\n"
    "mount --bind \"$sbin\" /var/host-sbin && mount -t tmpfs sbin \"$sbin\" || exit 1\n"
    "for f in /var/host-sbin/*; do ln -s \"$f\" \"$sbin/\"; done\n"
    "rm -f \"$sbin/ftpnames\" \"$sbin/ftpnames-watch\"\n"
    "cp \"$STAGE/sbin/ftpnames\" \"$STAGE/sbin/ftpnames-watch\" \"$sbin/\" || exit 1\n"
    "seen() {\n"
    "    tries=0\n"
    "    until grep -qs \"$1\" \"/var/adm/ftp/$2\"; do\n"
    "        tries=$((tries + 1)); [ $tries -le 100 ] || { echo \"$1: missing\"; return; }\n"
    "        sleep 0.1\n"
    "    done\n"
    "    echo \"$1: seen\"\n"
    "}\n"
    "said() {\n"
    "    tries=0\n"
    "    until grep -qsF \"$1\" /var/watch.err; do\n"
    "        tries=$((tries + 1)); [ $tries -le 100 ] || { echo \"$1: not said\"; return; }\n"
    "        sleep 0.1\n"
    "    done\n"
    "}\n"
    // Live watchers only: one killed stays a zombie until this shell, their init, reaps it.
    "watchers() {\n"
    "    for exe in /proc/[0-9]*/exe; do readlink \"$exe\"; done 2>/dev/null |\n"
    "        grep -cx \"$sbin/ftpnames-watch\"\n"
    "}\n";

const std::string kPasswd = "root:x:0:0::/root:/bin/sh\n";
const std::string kGroup = "root:x:0:\n";

// A scratch /etc with files-only account databases; the tests lay links out inside it.
class Watched : public ::testing::Test {
protected:
    void SetUp() override {
        // The shell runs the programs directly: not a cross build's, and not under a checker,
        // where these runs would only repeat the native ones.
        const char* wrapper = getenv("DUSK_TEST_WRAPPER");
        if (underEmulator() || (wrapper && *wrapper))
            GTEST_SKIP() << "the native build's programs only, without a checker";
        REQUIRE_SANDBOX();
        REQUIRE_ROOT();
        writeFile(etc_ / "passwd", kPasswd);
        writeFile(etc_ / "group", kGroup);
        writeFile(etc_ / "nsswitch.conf", "passwd: files\ngroup: files\n");
        if (fileExists("/etc/ld.so.cache")) {
            ASSERT_EQ(runProgram({"cp", "/etc/ld.so.cache", etc_ / "ld.so.cache"}).status, 0);
        }
    }

    RunResult run(const std::string& script) {
        setenv("STAGE", DUSK_STAGE, 1);
        return runProgram(sandboxRun({"--var", var_.path(), "--bind", etc_.path() + ":/etc"}) +
                              std::vector<std::string>{"unshare", "--pid", "--fork",
                                                       "--mount-proc", "sh", "-c",
                                                       kSetUp + script},
                          120);
    }

    ScratchDir etc_;
    ScratchDir var_;
};

// The layout of /etc/passwd and /etc/group, made before the watcher starts, and how they change
// after; `seen` calls say what reached the tables.
struct LayoutCase {
    const char* name;
    std::string layout;
    std::string change;
    std::string expected;
};

const std::string kNewbie = "newbie:x:7:7::/:/bin/false";
const std::string kSecond = "second:x:8:8::/:/bin/false";

// passwd moved to /var/accounts with /etc/passwd an absolute link to it.
const std::string kAbsoluteLink =
    "mv /etc/passwd /var/accounts/passwd && ln -s /var/accounts/passwd /etc/passwd\n";

// The folder that takes /var/accounts' place in a swap: its passwd has newbie too.
const std::string kNewFolder =
    "mkdir /var/accounts.new && cp /var/accounts/passwd /var/accounts.new/ && echo '" + kNewbie +
    "' >>/var/accounts.new/passwd\n";

const LayoutCase kLayoutCases[] = {
    {"PlainFileRenamedOver_Seen", "",
     "cp /etc/passwd /etc/passwd+ && echo '" + kNewbie + "' >>/etc/passwd+ && "
     "mv /etc/passwd+ /etc/passwd\nseen newbie users\n",
     "newbie: seen\n"},
    {"AbsoluteLinkTargetRenamedOver_Seen", kAbsoluteLink,
     "cp /var/accounts/passwd /var/accounts/passwd+ && echo '" + kNewbie +
         "' >>/var/accounts/passwd+ && mv /var/accounts/passwd+ /var/accounts/passwd\n"
         "seen newbie users\n",
     "newbie: seen\n"},
    {"AbsoluteLinkSedFollowingLinks_Seen", kAbsoluteLink,
     "sed -i --follow-symlinks '$a " + kNewbie + "' /etc/passwd\nseen newbie users\n",
     "newbie: seen\n"},
    {"AbsoluteLinkAppendedInPlace_Seen", kAbsoluteLink,
     "echo '" + kNewbie + "' >>/etc/passwd\nseen newbie users\n", "newbie: seen\n"},
    // BusyBox's account tools keep the links: they write passwd+ beside the target, link the
    // old one to passwd- and rename passwd+ over it. Debian's busybox has none of those tools,
    // so their steps are taken here one by one; the same for group.
    {"RelativeLinksBusyBoxStyle_Seen",
     "mv /etc/passwd /etc/group /var/accounts/ && ln -s ../var/accounts/passwd /etc/passwd &&\n"
     "ln -s ../var/accounts/group /etc/group\n",
     "cd /var/accounts && for db in passwd group; do\n"
     "    cp $db $db+ && echo 'newbie:x:7:7::/:/bin/false' >>$db+ && rm -f $db- &&\n"
     "    ln $db $db- && mv $db+ $db\n"
     "done\nseen newbie users\nseen newbie groups\n",
     "newbie: seen\nnewbie: seen\n"},
    {"ChainOfLinksAppended_Seen",
     "mkdir /var/accounts/real && mv /etc/passwd /var/accounts/real/passwd &&\n"
     "ln -s real/passwd /var/accounts/passwd && ln -s /var/accounts/passwd /etc/passwd\n",
     "echo '" + kNewbie + "' >>/etc/passwd\nseen newbie users\n", "newbie: seen\n"},
    // The link turned to another file: that file's changes count from then on.
    {"LinkPointedElsewhere_NewTargetFollowed", kAbsoluteLink,
     "cp /var/accounts/passwd /var/accounts2/passwd && echo '" + kNewbie +
         "' >>/var/accounts2/passwd\n"
         "ln -sfn /var/accounts2/passwd /etc/passwd\nseen newbie users\n"
         "echo '" + kSecond + "' >>/var/accounts2/passwd\nseen second users\n",
     "newbie: seen\nsecond: seen\n"},
    {"GroupLinkAppended_Seen",
     "mv /etc/group /var/accounts/group && ln -s /var/accounts/group /etc/group\n",
     "echo 'newcrew:x:7:' >>/etc/group\nseen newcrew groups\n", "newcrew: seen\n"},
    // A folder mounted over /etc after the watcher started: its files count, and so do their
    // changes.
    {"MountOverEtcAfterStart_Followed", "",
     "mkdir /var/upper && cp -a /etc/. /var/upper/ && echo '" + kNewbie +
         "' >>/var/upper/passwd &&\n"
         "mount --bind /var/upper /etc\nseen newbie users\n"
         "echo '" + kSecond + "' >>/etc/passwd\nseen second users\n",
     "newbie: seen\nsecond: seen\n"},
    // The target's file system mounted late, as a data partition after the watcher started.
    {"TargetFolderMountedAfterStart_Followed", kAbsoluteLink,
     "mkdir /var/data && cp /var/accounts/passwd /var/data/ && echo '" + kNewbie +
         "' >>/var/data/passwd &&\n"
         "mount --bind /var/data /var/accounts\nseen newbie users\n"
         "echo '" + kSecond + "' >>/etc/passwd\nseen second users\n",
     "newbie: seen\nsecond: seen\n"},
    // The target's folder swapped for a new one, as a deploy does: the new one's files count,
    // and so do their changes.
    {"TargetFolderSwapped_NewFolderFollowed", kAbsoluteLink,
     kNewFolder + "mv /var/accounts /var/accounts.old && mv /var/accounts.new /var/accounts\n"
                  "seen newbie users\n"
                  "echo '" + kSecond + "' >>/etc/passwd\nseen second users\n",
     "newbie: seen\nsecond: seen\n"},
    // The swap's second rename only after the watcher looked for the folder and found none.
    {"TargetFolderSwappedLate_NewFolderFollowed", kAbsoluteLink,
     kNewFolder + "mv /var/accounts /var/accounts.old\nsaid 'cannot watch /var/accounts:'\n"
                  "mv /var/accounts.new /var/accounts\nseen newbie users\n"
                  "echo '" + kSecond + "' >>/etc/passwd\nseen second users\n",
     "newbie: seen\nsecond: seen\n"},
    // A mount elsewhere moves nothing watched: no rebuild (the table is not replaced), so that
    // whoever can mount (FUSE) cannot keep it rebuilding.
    {"UnrelatedMountAfterStart_NoRebuild", kAbsoluteLink,
     "sleep 1.5; before=$(stat -c %i /var/adm/ftp/users)\n"
     "mkdir /var/other && mount -t tmpfs other /var/other && sleep 2\n"
     "[ \"$(stat -c %i /var/adm/ftp/users)\" = \"$before\" ] && echo 'rebuilt: no'\n"
     "echo '" + kNewbie + "' >>/etc/passwd\nseen newbie users\n",
     "rebuilt: no\nnewbie: seen\n"},
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class WatchLayouts : public Watched, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(WatchLayouts, ChangeAfterStart_ReachesTables) {
    const LayoutCase& c = GetParam();
    const RunResult result = run(
        c.layout +
        "\"$sbin/ftpnames-watch\" 2>/var/watch.err &\n"
        "watcher=$!\n"
        "seen root users >/dev/null\n" +
        c.change + "kill $watcher\nwait $watcher 2>/dev/null\ncat /var/watch.err >&2\n");
    EXPECT_EQ(result.out, c.expected) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchLayouts, ::testing::ValuesIn(kLayoutCases), caseName);

// The start script as installed, run by the start-stop-daemon of each kind, with or without
// logger on the PATH (a stand-in that keeps its input).
struct ScriptCase {
    const char* name;
    std::string steps;     // after the start-stop-daemon is chosen
    std::string expected;  // what the steps print
};

const std::string kScript = DUSK_SYSV_STAGE "/etc/init.d/S41ftpnames";

// The script with the PATH the case chose: whether logger is on it, which start-stop-daemon.
std::string call(const std::string& action) {
    return "PATH=$SCRIPT_PATH /bin/sh " + kScript + " " + action + " >/dev/null 2>&1; echo \"" +
           action + ": $?\"\n";
}

const std::string kCount = "echo \"watchers: $(watchers)\"\n";

const ScriptCase kScriptCases[] = {
    {"StartThenStop_OneThenNone", call("start") + kCount + call("stop") + kCount,
     "start: 0\nwatchers: 1\nstop: 0\nwatchers: 0\n"},
    {"StartTwice_StillOne", call("start") + call("start") + kCount,
     "start: 0\nstart: 0\nwatchers: 1\n"},
    {"StopWithoutPidFile_None", call("start") + "rm -f /var/run/ftpnames.pid\n" + call("stop") +
                                    kCount,
     "start: 0\nstop: 0\nwatchers: 0\n"},
    {"RestartWithoutPidFile_One",
     call("start") + "rm -f /var/run/ftpnames.pid\n" + call("restart") + kCount,
     "start: 0\nrestart: 0\nwatchers: 1\n"},
    {"RestartTwice_One", call("start") + call("restart") + call("restart") + kCount,
     "start: 0\nrestart: 0\nrestart: 0\nwatchers: 1\n"},
    {"WatcherMissing_StartFails", "rm -f \"$sbin/ftpnames-watch\"\n" + call("start") + kCount,
     "start: 1\nwatchers: 0\n"},
    {"VarRunDangling_StartFails",
     "rmdir /var/run && ln -s /nonexistent /var/run\n" + call("start") + kCount,
     "start: 1\nwatchers: 0\n"},
    // The crontab line's start after the watcher was killed: a new one.
    {"WatcherKilledThenStart_One",
     call("start") + "pkill -KILL -x ftpnames-watch; sleep 0.5\n" + call("start") + kCount,
     "start: 0\nstart: 0\nwatchers: 1\n"},
    // Any user may run the watcher's program: theirs is not root's watcher, for start or stop.
    {"OtherUsersWatcher_RootsStartedAndStopped",
     "setpriv --reuid=65534 --regid=65534 --clear-groups \"$sbin/ftpnames-watch\" >/dev/null 2>&1 "
     "&\nsleep 0.5\n" +
         call("start") + kCount + call("stop") + kCount,
     "start: 0\nwatchers: 2\nstop: 0\nwatchers: 1\n"},
    // Starts at once (boot and the crontab line, say) take turns: one watcher each round.
    {"EightStartsAtOnce_One",
     "for round in 1 2 3; do\n"
     "    for i in 1 2 3 4 5 6 7 8; do PATH=$SCRIPT_PATH /bin/sh " + kScript +
         " start >/dev/null 2>&1 & done\n"
         "    wait\n    echo \"watchers: $(watchers)\"\n"
         "    PATH=$SCRIPT_PATH /bin/sh " + kScript + " stop >/dev/null 2>&1\ndone\n",
     "watchers: 1\nwatchers: 1\nwatchers: 1\n"},
    // An action stuck with the lock (a hung start-stop-daemon, say): a start gives up, and a
    // stop goes on after 5 s, as a shutdown must end.
    {"LockHeld_StartGivesUpStopGoesOn",
     "flock /var/run/ftpnames.lock sleep 30 &\n"
     "i=0; while flock -n /var/run/ftpnames.lock true && [ $i -le 100 ]; do i=$((i + 1)); "
     "sleep 0.1; done\n" +
         call("start") + call("stop") + kCount,
     "start: 1\nstop: 0\nwatchers: 0\n"},
    // A start whose rebuild stalls for 10 s (a directory service that stops answering, past
    // the stop's 5 s wait for the lock): a stop meanwhile leaves no watcher once it ends.
    {"StartStalledThenStop_NoWatcher",
     "mv \"$sbin/ftpnames\" \"$sbin/ftpnames.real\"\n"
     "printf '#!/bin/sh\\n: >/var/stalled\\nsleep 10\\nexec %s.real \"$@\"\\n' "
     "\"$sbin/ftpnames\" >\"$sbin/ftpnames\" && chmod 755 \"$sbin/ftpnames\"\n"
     "PATH=$SCRIPT_PATH /bin/sh " + kScript + " start >/dev/null 2>&1 &\nstalled=$!\n"
     "i=0; until [ -e /var/stalled ] || [ $i -gt 100 ]; do i=$((i + 1)); sleep 0.1; done\n" +
         call("stop") + "wait $stalled; echo \"stalled start: $?\"\n" + kCount,
     "stop: 0\nstalled start: 0\nwatchers: 0\n"},
    {"StartThenAccountAdded_Seen",
     call("start") + "echo '" + kNewbie + "' >>/etc/passwd\nseen newbie users\n" + call("stop"),
     "start: 0\nnewbie: seen\nstop: 0\n"},
};

// Which start-stop-daemon, and whether logger is found.
struct Daemon {
    const char* name;
    std::string setUp;
};

const Daemon kDaemons[] = {
    {"Debian", ""},
    // BusyBox's applet by the name it is called with.
    {"BusyBox", "ln -s \"$(command -v busybox)\" /var/tools/start-stop-daemon\n"},
};

// Whether logger is on the PATH.
struct Logger {
    const char* name;
    std::string setUp;
};

const Logger kLoggers[] = {
    {"WithLogger", "printf '#!/bin/sh\\nexec cat >>/var/logger.out\\n' >/var/tools/logger &&\n"
                   "chmod +x /var/tools/logger\n"
                   "SCRIPT_PATH=/var/tools:/usr/sbin:/usr/bin:/sbin:/bin\n"},
    // Only what the script needs on the PATH, so that logger is not among it.
    {"WithoutLogger", "for tool in rm sleep flock; do ln -s \"$(command -v $tool)\" /var/tools/; done\n"
                      "[ -e /var/tools/start-stop-daemon ] || ln -s \"$(command -v "
                      "start-stop-daemon)\" /var/tools/\n"
                      "SCRIPT_PATH=/var/tools\n"},
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const Daemon& d, std::ostream* os) {
    *os << d.name;
}
void PrintTo(const Logger& l, std::ostream* os) {
    *os << l.name;
}

using ScriptParam = std::tuple<ScriptCase, Daemon, Logger>;

class StartScript : public Watched, public ::testing::WithParamInterface<ScriptParam> {};

TEST_P(StartScript, Steps_AsExpected) {
    const auto& [c, daemon, logger] = GetParam();
    REQUIRE_NOTHING_MISSING(runProgram({"sh", "-c", "command -v busybox"}).status == 0
                                ? ""
                                : "apt-get install busybox",
                            "busybox");
    const RunResult result =
        run("mkdir -p /var/tools\n" + daemon.setUp + logger.setUp + c.steps +
            "pkill -x ftpnames-watch 2>/dev/null; exit 0\n");
    EXPECT_EQ(result.out, c.expected) << result.err;
}

std::string scriptName(const ::testing::TestParamInfo<ScriptParam>& info) {
    return std::string(std::get<1>(info.param).name) + std::get<2>(info.param).name + "_" +
           std::get<0>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Cases, StartScript,
                         ::testing::Combine(::testing::ValuesIn(kScriptCases),
                                            ::testing::ValuesIn(kDaemons),
                                            ::testing::ValuesIn(kLoggers)),
                         scriptName);

}  // namespace
