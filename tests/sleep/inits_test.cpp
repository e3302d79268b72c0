// duskctl-sleep under the real BusyBox init and the real sysvinit (Debian's, unpacked aside), each
// PID 1 of a private PID namespace in a root of its own (testsupport/init-root.sh): the installed
// programs, the controller emulator on a pseudo-terminal at the root's /dev/ttyTS0, umount a
// recorder that writes into the emulator's report. Over one table of layouts, the verdict is what
// reaches the controller and when, against the unmount: sent once after it, or refused with the
// fix while the system keeps running and nothing is recorded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process.h"
#include "require.h"

namespace {

// Each layout starts from a stock inittab with the send step placed as an image build places it.
enum class Layout { BusyBoxExample, BuildrootBusyBox, BuildrootSysvinit, PokySysvinit };

std::string rootOf(Layout layout) {
    switch (layout) {
        case Layout::BusyBoxExample:
            return DUSK_SLEEP_ROOTS "/busybox-example";
        case Layout::BuildrootBusyBox:
            return DUSK_SLEEP_ROOTS "/buildroot-busybox";
        case Layout::BuildrootSysvinit:
            return DUSK_SLEEP_ROOTS "/buildroot-sysvinit";
        case Layout::PokySysvinit:
            return DUSK_SLEEP_ROOTS "/poky-sysvinit";
    }
    return {};
}

const char* const kSent = "sent once, after the unmount";
const char* const kRefused = "refused, still running, nothing recorded";
const char* const kNothing = "nothing sent, still running";

struct SleepCase {
    const char* name;
    Layout layout;
    std::string setUp;  // shell steps in the root, before it boots
    std::string said;   // what duskctl-sleep must say (a part), for a refusal
    const char* verdict;
    std::string argument = "60";
    std::vector<std::string> controller = {"--status", "258"};
    bool line = true;  // whether the controller's line is at the root's /dev/ttyTS0
    // Files written into the root once it has booted (past the start scripts' clean-up).
    std::vector<std::pair<std::string, std::string>> files = {};
    // Shell steps run in the booted root in place of "duskctl-sleep ARGUMENT", whose exit
    // status and standard error count as the request's.
    std::string request = "";
};

// Edits of the placed inittab, as the review wrote them.
std::string edit(const std::string& sedScript) {
    return "sed -i '" + sedScript + "' etc/inittab\n";
}
const std::string kProgram = DUSK_SBINDIR "/duskctl-sleep";
const std::string kBusyBoxSend = "::shutdown:" + kProgram + " send";
const std::string kBusyBoxFix = "nothing would send the request: /etc/inittab needs \"" +
                                kBusyBoxSend +
                                "\" on the line right after \"::shutdown:/bin/umount -a -r\"";
const std::string kSysvinitFix =
    "nothing would send the request: /etc/inittab needs \"dusk:0:wait:" + kProgram +
    " send\" on the line right after \"shd2:06:wait:/bin/umount -a -r\"";
const std::string kNotOnRoot =
    " is not on the root file system, which alone stays readable after unmounting";
const std::string kNotTaking =
    "duskctl-sleep: the duskctl start script has not run since boot, or a shutdown is under way";
// An executable script in the root's /etc/init.d that runs steps for one action.
std::string startScript(const std::string& name, const std::string& action,
                        const std::string& steps) {
    return "printf '#!/bin/sh\\n[ \"$1\" = " + action + " ] || exit 0\\n%s\\n' '" + steps +
           "' >etc/init.d/" + name + " && chmod 755 etc/init.d/" + name + "\n";
}
// A stop that says it has begun, then takes 10 s.
const std::string kSlowStop = ": >/run/stopping; sleep 10";
// A reboot, then a request once the slow stop has begun.
const std::string kDuringAReboot =
    "/sbin/reboot && until [ -e /run/stopping ]; do sleep 0.1; done && " + kProgram + " 60";
// A tmpfs over a folder of the root, with what it held.
std::string ownFileSystem(const std::string& folder) {
    return "cp -a " + folder + " " + folder + ".held && mount -t tmpfs own " + folder +
           " && cp -a " + folder + ".held/. " + folder + " && rm -rf " + folder + ".held\n";
}

const SleepCase kCases[] = {
    // The stock inittabs, placed: sent after the unmount.
    {"BusyBoxExample_Sent", Layout::BusyBoxExample, "", "", kSent},
    {"BuildrootBusyBox_Sent", Layout::BuildrootBusyBox, "", "", kSent},
    {"BuildrootBusyBoxSilentController_SentAsVersion0",
     Layout::BuildrootBusyBox,
     "",
     "",
     kSent,
     "60",
     {"--silent"}},
    {"BuildrootSysvinit_Sent", Layout::BuildrootSysvinit, "", "", kSent},
    {"PokySysvinitRc0_Sent", Layout::PokySysvinit, "", "", kSent},

    // BusyBox init: the send line with a terminal in its first column (one it cannot open), or
    // indented.
    {"BusyBoxSendLineWithTty_Refused", Layout::BuildrootBusyBox,
     edit("s|^" + kBusyBoxSend + "$|dusk&|"), kBusyBoxFix, kRefused},
    {"BusyBoxSendLineIndented_Refused", Layout::BuildrootBusyBox,
     edit("s|^" + kBusyBoxSend + "$|  &|"), kBusyBoxFix, kRefused},
    // An unmount line with a first column BusyBox cannot open: it would never run.
    {"BusyBoxUnmountWithTtyItCannotOpen_Refused", Layout::BuildrootBusyBox,
     edit("s|^::shutdown:/bin/umount -a -r$|shd2&|"), kBusyBoxFix, kRefused},
    // A comment ending in a backslash swallows the next line: the unmount, or the send line.
    {"BusyBoxCommentJoinsTheUnmount_Refused", Layout::BuildrootBusyBox,
     edit("s|^::shutdown:/bin/umount -a -r$|# unmount \\\\\\n&|"), kBusyBoxFix, kRefused},
    {"BusyBoxCommentJoinsTheSendLine_Refused", Layout::BuildrootBusyBox,
     edit("s|^" + kBusyBoxSend + "$|# send \\\\\\n&|"), kBusyBoxFix, kRefused},
    // The send line twice.
    {"BusyBoxSendLineTwice_Refused", Layout::BuildrootBusyBox,
     "echo '" + kBusyBoxSend + "' >>etc/inittab\n", kBusyBoxFix, kRefused},

    // sysvinit: an id used twice, too long or empty, on the unmount or the send line.
    {"SysvinitUnmountIdUsedBefore_Refused", Layout::BuildrootSysvinit, edit("s|^shd1:|shd2:|"),
     kSysvinitFix, kRefused},
    {"SysvinitSendIdUsedBefore_Refused", Layout::BuildrootSysvinit, edit("s|^shd1:|dusk:|"),
     kSysvinitFix, kRefused},
    {"SysvinitUnmountIdOfFive_Refused", Layout::BuildrootSysvinit, edit("s|^shd2:|shd22:|"),
     kSysvinitFix, kRefused},
    {"SysvinitSendIdOfFive_Refused", Layout::BuildrootSysvinit, edit("s|^dusk:|dusk1:|"),
     kSysvinitFix, kRefused},
    {"SysvinitUnmountIdEmpty_Refused", Layout::BuildrootSysvinit, edit("s|^shd2:|:|"), kSysvinitFix,
     kRefused},
    {"SysvinitSendIdEmpty_Refused", Layout::BuildrootSysvinit, edit("s|^dusk:|:|"), kSysvinitFix,
     kRefused},
    // poky's rc 0: a start link between umountfs and the send step.
    {"PokyRc0LinkBeforeSendStep_Refused", Layout::PokySysvinit,
     "ln -s ../init.d/halt etc/rc0.d/S41aa-halt\n", "the first start link after", kRefused},

    // No controller's line, or one that cannot be opened.
    {"NoLine_Refused",
     Layout::BuildrootBusyBox,
     "",
     "avrOpen failure : /dev/ttyTS0 No such file or directory\nduskctl-sleep: duskctl cannot use "
     "the controller's line",
     kRefused,
     "60",
     {"--status", "258"},
     false},
    {"LineWithoutItsDriver_Refused",
     Layout::BuildrootSysvinit,
     "mknod dev/ttyTS0 c 240 0\n",
     "avrOpen failure : /dev/ttyTS0 No such device or address\nduskctl-sleep: duskctl cannot use",
     kRefused,
     "60",
     {"--status", "258"},
     false},

    // A mount point whose name holds a line feed and /usr (a user's FUSE mount) hides nothing
    // and refuses nothing.
    {"MountPointWithLineFeedAndUsr_Sent", Layout::BuildrootBusyBox,
     "mkdir -p 'tmp/x\n/usr' && mount -t tmpfs user 'tmp/x\n/usr'\n", "", kSent},
    // What the send step runs and reads on a file system of its own.
    {"UsrOnItsOwnFileSystem_Refused", Layout::BuildrootBusyBox, ownFileSystem("usr"),
     kProgram + kNotOnRoot, kRefused},
    {"LibBoundFromTheRoot_Refused", Layout::BuildrootSysvinit, "mount --bind lib lib\n",
     "duskctl-sleep: /lib" + kNotOnRoot, kRefused},
    {"RequestFolderOnItsOwnFileSystem_Refused", Layout::BuildrootBusyBox,
     ownFileSystem("var/lib/duskctl"), "/var/lib/duskctl" + kNotOnRoot, kRefused},
    {"DuskctlLinkedToAMountWithASpace_Refused", Layout::BuildrootBusyBox,
     "mkdir 'my data' && mount -t tmpfs data 'my data' && mv ." DUSK_SBINDIR
     "/duskctl 'my data/' && ln -s '/my data/duskctl' ." DUSK_SBINDIR "/duskctl\n",
     DUSK_SBINDIR "/duskctl" + kNotOnRoot, kRefused},

    // What else refuses: a bad number, a shutdown under way, a power-off that fails.
    {"BadNumber_Refused", Layout::BuildrootBusyBox, "",
     "'010' is not a number of seconds from 1 to 2147483647", kRefused, "010"},
    {.name = "ShutdownUnderWay_Refused",
     .layout = Layout::BuildrootSysvinit,
     .setUp = "",
     .said = kNotTaking,
     .verdict = kRefused,
     .request = "/etc/init.d/S40duskctl stop && " + kProgram + " 60"},
    {"PoweroffFails_Withdrawn", Layout::BuildrootBusyBox,
     "rm sbin/poweroff && printf '#!/bin/sh\\nexit 1\\n' >sbin/poweroff && chmod +x "
     "sbin/poweroff\n",
     "poweroff failed; the request is withdrawn", kRefused},
    {"SysvinitShutdownFails_Withdrawn", Layout::BuildrootSysvinit,
     "rm sbin/shutdown && printf '#!/bin/sh\\nexit 1\\n' >sbin/shutdown && chmod +x "
     "sbin/shutdown\n",
     "shutdown failed; the request is withdrawn", kRefused},
    // The send step by hand, with no request or a bad one: nothing.
    {"SendWithoutRequest_Nothing", Layout::BuildrootBusyBox, "", "", kNothing, "send"},
    {"SendWithBadRequest_Nothing",
     Layout::BuildrootBusyBox,
     "",
     "",
     kNothing,
     "send",
     {"--status", "258"},
     true,
     {{"/var/lib/duskctl/sleep", "010\n"}}},

    // BusyBox init keeps one entry per command and terminal, at the last line that names it and
    // with that line's action: the unmount again after the send line, the send command again as
    // a once line, or made by a continuation line.
    {"BusyBoxUnmountAgainAfterSendLine_Refused", Layout::BuildrootBusyBox,
     "echo '::shutdown:/bin/umount -a -r' >>etc/inittab\n", kBusyBoxFix, kRefused},
    {"BusyBoxSendCommandAgainAsOnce_Refused", Layout::BuildrootBusyBox,
     "echo '::once:" + kProgram + " send' >>etc/inittab\n", kBusyBoxFix, kRefused},
    {"BusyBoxSendCommandByContinuation_Refused", Layout::BuildrootBusyBox,
     "printf '::once:%s \\\\\\nsend\\n' " + kProgram + " >>etc/inittab\n", kBusyBoxFix,
     kRefused},
    // BusyBox init reads /etc/inittab at boot and on SIGHUP: the line placed after it read the
    // file (a package upgrade on the running board; here a start script) is read before the
    // power-off.
    {"BusyBoxLinePlacedAfterInitReadIt_Sent", Layout::BuildrootBusyBox,
     "cp etc/inittab etc/inittab.placed && sed -i '\\|duskctl-sleep send|d' etc/inittab && " +
         startScript("S98placed", "start", "cp /etc/inittab.placed /etc/inittab"),
     "", kSent},
    // A request during the boot before the duskctl start script's start, which would remove it
    // (BusyBox init holds the power-off until rcS is done).
    {.name = "BusyBoxRequestBeforeTheStartScript_Refused",
     .layout = Layout::BuildrootBusyBox,
     .setUp = startScript("S30early", "start",
                          kProgram + " 60 2>/run/early.err; echo $? >/run/early.status"),
     .said = kNotTaking,
     .verdict = kRefused,
     .request = "cat /run/early.err >&2; exit \"$(cat /run/early.status)\""},
    // A request while a reboot's stop scripts run, one of them slow: the reboot would send it,
    // or (sysvinit) become a power-off that does.
    {.name = "BusyBoxRequestDuringAReboot_Refused",
     .layout = Layout::BuildrootBusyBox,
     .setUp = startScript("S50slow", "stop", kSlowStop),
     .said = kNotTaking,
     .verdict = kRefused,
     .request = kDuringAReboot},
    {.name = "SysvinitRequestDuringAReboot_Refused",
     .layout = Layout::BuildrootSysvinit,
     .setUp = startScript("S50slow", "stop", kSlowStop),
     .said = kNotTaking,
     .verdict = kRefused,
     .request = kDuringAReboot},
    {.name = "PokyRequestDuringAReboot_Refused",
     .layout = Layout::PokySysvinit,
     .setUp = startScript("slow", "stop", kSlowStop) + "ln -s ../init.d/slow etc/rc6.d/K50slow\n",
     .said = kNotTaking,
     .verdict = kRefused,
     .request = kDuringAReboot},
    // A start of the ftpnames start script (the crontab line's) whose ftpnames stalls on a
    // directory service, under way at the shutdown: its stop still ends. With the host's flock,
    // which Debian's busybox lacks.
    {"FtpnamesStartStalledAtShutdown_Sent", Layout::BuildrootBusyBox,
     "cp /usr/bin/flock usr/bin/flock && mv usr/sbin/ftpnames usr/sbin/ftpnames.real && printf "
     "'#!/bin/sh\\n[ -e /run/stall ] && exec sleep 100000\\nexec /usr/sbin/ftpnames.real "
     "\"$@\"\\n' >usr/sbin/ftpnames && chmod 755 usr/sbin/ftpnames && " +
         startScript("S98stall", "start",
                     ": >/run/stall; (/etc/init.d/S41ftpnames start </dev/null >/dev/null 2>&1 &)"),
     "", kSent},
    // umount -a -r unmounts /dev when nothing holds it (the recorder does it here): the send
    // step mounts devtmpfs there again, whose node for the line the kernel makes (here a
    // stand-in for that mount binds the line there).
    {"DevUnmounted_SentAfterMountingDevtmpfs", Layout::BuildrootBusyBox,
     ": >line && mount --bind dev/ttyTS0 line && echo '/bin/busybox umount -l /dev' >>bin/umount "
     "&& rm bin/mount && printf '#!/bin/sh\\n[ \"$*\" = \"-t devtmpfs devtmpfs /dev\" ] || exec "
     "/bin/busybox mount \"$@\"\\n/bin/busybox mount -t tmpfs dev /dev && : >/dev/ttyTS0 && exec "
     "/bin/busybox mount --bind /line /dev/ttyTS0\\n' >bin/mount && chmod 755 bin/mount\n",
     "", kSent},
    // From a chroot of the same system: its inittab and request are not init's.
    {.name = "RequestFromAChroot_Refused",
     .layout = Layout::BuildrootBusyBox,
     .setUp = "",
     .said = "duskctl-sleep: / is not the root of the init that runs",
     .verdict = kRefused,
     .request = "mkdir /tmp/slot && for d in bin sbin usr lib lib64 etc var root run; do [ ! -e "
                "/$d ] || cp -a /$d /tmp/slot/; done && mkdir /tmp/slot/proc /tmp/slot/dev "
                "/tmp/slot/tmp && mount -t proc proc /tmp/slot/proc && mount --rbind /dev "
                "/tmp/slot/dev && chroot /tmp/slot " +
                kProgram + " 60"},
    // PID 1 is BusyBox's shell (init=/bin/sh, the start scripts run by hand), which ignores
    // the power-off.
    {"BusyBoxShellAsPid1_Refused", Layout::BuildrootBusyBox,
     "rm sbin/init && printf '#!/bin/sh\\n/etc/init.d/rcS\\nwhile :; do sleep 1; done\\n' "
     ">sbin/init && chmod 755 sbin/init\n",
     "duskctl-sleep: PID 1 is /bin/sh, not BusyBox init", kRefused},
    // An inittab given carriage returns on the running board says so.
    {.name = "BusyBoxInittabWithCarriageReturns_Refused",
     .layout = Layout::BuildrootBusyBox,
     .setUp = "",
     .said = "nothing would send the request (/etc/inittab has carriage returns",
     .verdict = kRefused,
     .request = "sed -i 's/$/\\r/' /etc/inittab && " + kProgram + " 60"},
    // poky's rc skips a start link that is no file: a dangling one between umountfs and the
    // send step is no step; umountfs's own dangling, nothing unmounts.
    {"PokyRc0DanglingLinkBeforeSendStep_Sent", Layout::PokySysvinit,
     "ln -s ../init.d/gone etc/rc0.d/S41aa-gone\n", "", kSent},
    {"PokyRc0UmountfsMissing_Refused", Layout::PokySysvinit, "rm etc/init.d/umountfs\n",
     "the first start link after", kRefused},
};

void PrintTo(const SleepCase& c, std::ostream* os) {
    *os << c.name;
}

// The first child of process pid, or 0.
int childOf(int pid) {
    std::string children =
        readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return children.empty() ? 0 : std::stoi(children);
}

// Waits up to seconds for done(), polling every 50 ms.
template <typename Done>
bool await(int seconds, Done done) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (done()) return true;
        usleep(50000);
    }
    return done();
}

// Whether a process from startProgram ended within seconds; its exit status in status.
bool endedWithin(int pid, int seconds, int& status) {
    return await(seconds, [&] {
        int wstatus;
        if (waitpid(pid, &wstatus, WNOHANG) != pid) return false;
        status = exitStatusOf(wstatus);
        return true;
    });
}

struct Outcome {
    RunResult request;    // duskctl-sleep's run
    std::string verdict;  // what reached the controller, and when
    std::string report;   // the controller's report, with umount's calls among it
    std::string console;
};

// What the report shows: the sleep frames, and whether the first came after umount ran; with
// none, whether the request was refused, the system still running and a request left recorded.
std::string verdictOf(const std::string& report, int status, bool running,
                      const std::string& recorded) {
    size_t sleeps = 0, unmountAt = std::string::npos, sleepAt = std::string::npos;
    for (size_t at = 0; at < report.size();) {
        const size_t end = std::min(report.find('\n', at), report.size());
        const std::string line = report.substr(at, end - at);
        if (line.starts_with("umount ") && unmountAt == std::string::npos) unmountAt = at;
        if (line.find(" = sleep") != std::string::npos && sleeps++ == 0) sleepAt = at;
        at = end + 1;
    }
    if (sleeps > 1) return "sent " + std::to_string(sleeps) + " times";
    if (sleeps == 1)
        return unmountAt == std::string::npos || sleepAt < unmountAt ? "sent before the unmount"
                                                                     : kSent;
    if (!running) return "nothing sent, powered off";
    if (status == 0) return kNothing;
    return recorded.empty() ? kRefused : "refused, still running, a request recorded";
}

class InitSleep : public ::testing::TestWithParam<SleepCase> {
  protected:
    Outcome run(const SleepCase& c) {
        const std::string out = scratch_ / "out";
        mkdir(out.c_str(), 0755);
        writeFile(scratch_ / "setup", c.setUp);
        if (!c.line) writeFile(scratch_ / "no-line", "");
        std::vector<std::string> argv = {DUSK_AVR_EMU, "--log", out + "/report", "--var",
                                         scratch_ / "var"};
        mkdir((scratch_ / "var").c_str(), 0755);
        argv.insert(argv.end(), c.controller.begin(), c.controller.end());
        argv.insert(argv.end(),
                    {"--", "sh", DUSK_INIT_ROOT, "boot", rootOf(c.layout), scratch_.path()});
        const int emulator = startProgram(argv);
        Outcome outcome;
        int runner = 0, init = 0, status = -1;
        const bool booted = await(60, [&] {
            if (!runner && fileExists(scratch_ / "pid"))
                runner = std::stoi(readFile(scratch_ / "pid"));
            if (runner && !init) init = childOf(runner);
            return init && fileExists("/proc/" + std::to_string(init) + "/root/run/up");
        });
        if (!booted) {
            kill(emulator, SIGKILL);
            waitProgram(emulator);
            ADD_FAILURE() << "the root did not boot:\n"
                          << readFile(scratch_ / "console") << readFile(out + "/report");
            return outcome;
        }
        for (const auto& [path, text] : c.files)
            writeFile("/proc/" + std::to_string(init) + "/root" + path, text);
        std::vector<std::string> request = {"env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                            "nsenter", "-t", std::to_string(init), "-m", "-p",
                                            "-r", "-w"};
        if (c.request.empty())
            request.insert(request.end(), {kProgram, c.argument});
        else
            request.insert(request.end(), {"sh", "-c", c.request});
        outcome.request = runProgram(request, 60);
        bool running = true, ended = false;
        std::string recorded;
        if (outcome.request.status == 0 && c.argument != "send") {
            // Accepted: the power-off takes its course, to the sleep frame or to the end.
            ended = endedWithin(emulator, 90, status);
            running = !ended;
        } else {
            // Refused: the system must keep running, with nothing recorded, and nothing sent.
            usleep(500000);
            running = kill(init, 0) == 0;
            recorded =
                runProgram({"ls", "-A", "/proc/" + std::to_string(init) + "/root/var/lib/duskctl"})
                    .out;
        }
        if (!ended) {
            kill(runner, SIGKILL);
            if (!endedWithin(emulator, 30, status)) kill(emulator, SIGKILL);
        }
        outcome.report = readFile(out + "/report");
        outcome.console = readFile(scratch_ / "console");
        outcome.verdict = verdictOf(outcome.report, outcome.request.status, running, recorded);
        return outcome;
    }

    ScratchDir scratch_;
};

TEST_P(InitSleep, WhatReachesTheController) {
    const SleepCase& c = GetParam();
    REQUIRE_NOTHING_MISSING(fileExists(rootOf(c.layout) + "/sbin/init")
                                ? ""
                                : "the roots that the test sleep_roots makes (as root, with "
                                  "tools/fetch-inits.sh run first)",
                            "root with the inits");
    const Outcome outcome = run(c);
    const std::string context = (c.request.empty() ? "duskctl-sleep " + c.argument : c.request) +
                                " exited " +
                                std::to_string(outcome.request.status) + ", said:\n" +
                                outcome.request.err + "report:\n" + outcome.report + "console:\n" +
                                outcome.console;
    EXPECT_EQ(outcome.verdict, c.verdict) << context;
    if (std::string(c.verdict) == kSent) {
        EXPECT_EQ(outcome.request.status, 0) << context;
        EXPECT_EQ(outcome.request.err, "") << context;
        const bool version0 = c.controller == std::vector<std::string>{"--silent"};
        EXPECT_NE(outcome.report.find(version0 ? "= sleep-v0 60\npower off\n"
                                               : "= sleep 60\npower off\n"),
                  std::string::npos)
            << context;
    } else if (std::string(c.verdict) == kRefused) {
        EXPECT_EQ(outcome.request.status, 1) << context;
        EXPECT_NE(outcome.request.err.find(c.said), std::string::npos) << context;
    } else {
        EXPECT_EQ(outcome.request.status, 0) << context;
        EXPECT_EQ(outcome.request.err, "") << context;
    }
}

std::string caseName(const ::testing::TestParamInfo<SleepCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, InitSleep, ::testing::ValuesIn(kCases), caseName);

}  // namespace
