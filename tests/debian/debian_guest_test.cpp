// The project's Debian package on a Debian system with real systemd: installed on a running
// system, booted with and without the controller's line, the account databases changed (one
// change at a time and a burst of them), then removed and purged; and the sleep after a clean
// shutdown, with its bad instances.
#include "debian_guest.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>

#include "require.h"

namespace {

GuestPieces guestPieces() {
    const char* dir = getenv("DUSK_DEBIAN_GUEST_DIR");
    return {dir && *dir ? dir : DUSK_DEBIAN_GUEST_DIR, DUSK_DEBIAN_PACKAGE, launch(DUSK_AVR_EMU)};
}

#define REQUIRE_GUEST() REQUIRE_NOTHING_MISSING(missingGuestPiece(guestPieces()), "Debian guest")

const char* endName(GuestEnd end) {
    switch (end) {
        case GuestEnd::ScriptDone:
            return "script done";
        case GuestEnd::ShutDown:
            return "shut down";
        case GuestEnd::PoweredOff:
            return "powered off";
        case GuestEnd::Failed:
            break;
    }
    return "failed";
}

// The "name: value" lines of a script's output.
std::map<std::string, std::string> facts(const std::string& log) {
    std::map<std::string, std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) found[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return found;
}

// The 8 bytes of a table's slot for id: the name, padded with spaces or cut.
std::string slot(const std::optional<std::string>& table, size_t id) {
    if (!table || table->size() < 9 * id + 8) return "(no slot)";
    return table->substr(9 * id, 8);
}

const std::string kQuery = "recv 7F FF 00 00 00 00 7C = status\n";
const std::string kAnswer258 = "send 7F 00 00 01 02 7C\n";
const std::string kSleep300 = "recv 7F 55 2C 01 00 00 7C = sleep 300\n";

const std::string kInstall = "dpkg -i /root/duskctl.deb >/var/tmp/dpkg.log 2>&1 || exit 1\n";
// The boot's start is over: when multi-user.target was reached (seconds of the guest's clock),
// whether a unit failed, and whether anything waited out a time-out.
const std::string kBootFacts =
    "echo \"multi-user: $(( $(systemctl show -P ActiveEnterTimestampMonotonic "
    "multi-user.target) / 1000000 ))\"\n"
    "echo \"failed units: $(systemctl list-units --failed --plain --no-legend | wc -l)\"\n"
    "echo \"time-outs: $(journalctl -b -o cat | grep -ci 'timed out')\"\n";
// duskctl.service runs when its device appears; this waits until it is done, if it started.
const std::string kAwaitDuskctl =
    "for tick in $(seq 1 120); do\n"
    "    [ \"$(systemctl show -P ExecMainExitTimestampMonotonic duskctl.service)\" != 0 ] && "
    "break\n"
    "    sleep 0.5\n"
    "done\n";

// The package's whole life on one machine: each boot starts from what the last one left.
TEST(DebianPackage, InstalledBootedWithAndWithoutTheLineRemoved_UnitsDoTheirWork) {
    REQUIRE_GUEST();
    DebianGuest guest(guestPieces());

    // Installed on a running system without the line; then the account databases change.
    {
        SCOPED_TRACE("install");
        const GuestRun run = guest.boot({kInstall +
                                             "echo \"tables at install: $(ls /var/adm/ftp | "
                                             "tr '\\n' ' ')\"\n"
                                             "echo \"root's slot: $(head -c 8 "
                                             "/var/adm/ftp/users)\"\n"
                                             "echo \"enabled: $(systemctl is-enabled ftpnames.path "
                                             "ftpnames.service duskctl.service | tr '\\n' ' ')\"\n"
                                             "echo \"path unit: $(systemctl is-active "
                                             "ftpnames.path)\"\n"
                                             "echo \"folder: $(stat -c %U:%a /var/adm/ftp)\"\n"
                                             "useradd -M -u 1234 dusktester\n"
                                             "groupadd -g 2345 duskcrew\n"
                                             "start=$(cut -d' ' -f1 /proc/uptime)\n"
                                             "for tick in $(seq 1 60); do\n"
                                             "    grep -qs dusktest /var/adm/ftp/users &&\n"
                                             "        grep -qs duskcrew /var/adm/ftp/groups && "
                                             "break\n"
                                             "    sleep 0.25\n"
                                             "done\n"
                                             "echo \"tables after: $(awk -v start=$start "
                                             "'{ printf \"%.1f s\", $1 - start }' "
                                             "/proc/uptime)\"\n"
                                             "echo \"service: $(systemctl show -P Result "
                                             "ftpnames.service)\"\n" +
                                             kBootFacts,
                                         std::nullopt});
        ASSERT_EQ(run.end, GuestEnd::ScriptDone) << endName(run.end) << "\n" << run.problem;
        ASSERT_EQ(run.status, 0) << run.log;
        const auto found = facts(run.log);
        EXPECT_EQ(found.at("tables at install"), "groups users ") << run.log;
        EXPECT_EQ(found.at("root's slot"), "root    ") << run.log;
        EXPECT_EQ(found.at("enabled"), "enabled enabled enabled ") << run.log;
        EXPECT_EQ(found.at("path unit"), "active");
        EXPECT_EQ(found.at("folder"), "root:755");
        EXPECT_EQ(found.at("service"), "success");
        EXPECT_EQ(found.at("failed units"), "0") << run.log;
        RecordProperty("tables_after", found.at("tables after"));
        EXPECT_EQ(slot(guest.disk().readFile("/var/adm/ftp/users"), 1234), "dusktest");
        EXPECT_EQ(slot(guest.disk().readFile("/var/adm/ftp/groups"), 2345), "duskcrew");
        EXPECT_EQ(run.report, "");
    }

    // Accounts added while the system is off, as in an image built offline.
    for (const auto& [file, entry] : {std::pair{"/etc/passwd", "offline9:x:3456:3456::/:/bin/false\n"},
                                      std::pair{"/etc/group", "offcrew:x:4567:\n"}}) {
        const std::string local = std::string(::testing::TempDir()) + "dusk-accounts";
        std::ofstream(local) << guest.disk().readFile(file).value_or("") << entry;
        ASSERT_TRUE(guest.disk().writeFile(local, file, 0644)) << file;
    }

    // Booted without the line: nothing waits for it, nothing fails, duskctl never runs; the
    // tables hold the accounts added while the system was off.
    {
        SCOPED_TRACE("boot without the line");
        const GuestRun run = guest.boot(
            {kBootFacts + "echo \"duskctl ran: $(systemctl show -P ExecMainStartTimestampMonotonic "
                          "duskctl.service)\"\n"
                          "echo \"state file: $(ls /var/lib/avr 2>&1 | tr '\\n' ' ')\"\n",
             std::nullopt});
        ASSERT_EQ(run.end, GuestEnd::ScriptDone) << endName(run.end) << "\n" << run.problem;
        const auto found = facts(run.log);
        EXPECT_EQ(found.at("failed units"), "0") << run.log;
        EXPECT_EQ(found.at("time-outs"), "0") << run.log;
        EXPECT_EQ(found.at("duskctl ran"), "0");
        EXPECT_EQ(slot(guest.disk().readFile("/var/adm/ftp/users"), 3456), "offline9");
        EXPECT_EQ(slot(guest.disk().readFile("/var/adm/ftp/groups"), 4567), "offcrew ");
        RecordProperty("multi_user_without_line", found.at("multi-user"));
        std::cout << "multi-user.target without the line after " << found.at("multi-user")
                  << " s of the guest's clock (" << run.bootSeconds << " s on the host)"
                  << std::endl;
    }

    // Booted with the controller on the line: duskctl.service records its status at boot.
    // Then the package is removed: its units stop and no longer start.
    {
        SCOPED_TRACE("boot with the line, then removal");
        const GuestRun run = guest.boot(
            {kAwaitDuskctl + kBootFacts +
                 "echo \"duskctl: $(systemctl show -P Result duskctl.service)\"\n"
                 "echo \"state: $(tr '\\n' ' ' </var/lib/avr/status)\"\n"
                 "dpkg -r duskctl >/var/tmp/dpkg.log 2>&1\n"
                 "echo \"removed: $?\"\n"
                 "echo \"path unit after: $(systemctl is-active ftpnames.path)\"\n"
                 "echo \"enabled after: $(systemctl is-enabled ftpnames.path ftpnames.service "
                 "duskctl.service 2>&1 | tr '\\n' ' ')\"\n"
                 // The guest had no /var/adm: the package made it, and the purge takes it.
                 "dpkg -P duskctl >/var/tmp/dpkg.log 2>&1\n"
                 "echo \"purged: $?\"\n"
                 "echo \"left after purge: $(ls -d /var/adm /var/lib/avr /var/lib/duskctl "
                 "/etc/systemd/system/*/ftpnames.* /etc/systemd/system/*/duskctl.* 2>/dev/null | "
                 "tr '\\n' ' ')\"\n",
             std::vector<std::string>{"--status", "258"}});
        ASSERT_EQ(run.end, GuestEnd::ScriptDone) << endName(run.end) << "\n" << run.problem;
        const auto found = facts(run.log);
        EXPECT_EQ(found.at("duskctl"), "success") << run.log;
        EXPECT_EQ(found.at("state"), "version:1 status:258 ");
        EXPECT_EQ(found.at("failed units"), "0") << run.log;
        EXPECT_EQ(found.at("time-outs"), "0") << run.log;
        EXPECT_EQ(found.at("removed"), "0");
        EXPECT_EQ(found.at("path unit after"), "inactive");
        EXPECT_EQ(found.at("enabled after").find("enabled"), std::string::npos) << run.log;
        EXPECT_EQ(found.at("purged"), "0");
        EXPECT_EQ(found.at("left after purge"), "") << run.log;
        EXPECT_EQ(run.report, kQuery + kAnswer258);
        RecordProperty("multi_user_with_line", found.at("multi-user"));
        std::cout << "multi-user.target with the line after " << found.at("multi-user")
                  << " s of the guest's clock (" << run.bootSeconds << " s on the host)"
                  << std::endl;
    }
}

// A provisioning script adds fifty accounts one after another, each with its group, on an
// administrator's system: the tables end whole and current and ftpnames.path keeps watching.
// The administrator made /var/adm (root:adm 0750) before the install: the purge leaves it.
TEST(DebianPackage, BurstOfAccountsOnAnAdministratorsSystem_TablesCurrentTheirVarAdmKept) {
    REQUIRE_GUEST();
    DebianGuest guest(guestPieces());
    constexpr int kAccounts = 50, kFirstId = 5001;
    const GuestRun run = guest.boot(
        {"mkdir -m 0750 /var/adm && chgrp adm /var/adm\n" + kInstall +
             "for i in $(seq 0 " + std::to_string(kAccounts - 1) + "); do\n"
             "    useradd -M -U -u $((" + std::to_string(kFirstId) + " + i)) burst$i || exit 1\n"
             "done\n"
             // The last account, in both tables within 30 s.
             "last=burst" + std::to_string(kAccounts - 1) + "\n"
             "for tick in $(seq 1 120); do\n"
             "    grep -qs $last /var/adm/ftp/users && grep -qs $last /var/adm/ftp/groups && break\n"
             "    sleep 0.25\n"
             "done\n"
             "cp /var/adm/ftp/users /var/adm/ftp/groups /root/\n"
             "echo \"path unit: $(systemctl is-active ftpnames.path) "
             "$(systemctl show -P Result ftpnames.path)\"\n"
             "echo \"service: $(systemctl show -P Result ftpnames.service)\"\n"
             "dpkg -P duskctl >/var/tmp/dpkg.log 2>&1\n"
             "echo \"purged: $?\"\n"
             "echo \"var/adm: $(stat -c %U:%G:%a /var/adm) $(ls -A /var/adm | tr '\\n' ' ')\"\n",
         std::nullopt, 1200});
    ASSERT_EQ(run.end, GuestEnd::ScriptDone) << endName(run.end) << "\n" << run.problem;
    ASSERT_EQ(run.status, 0) << run.log;
    const auto found = facts(run.log);
    EXPECT_EQ(found.at("path unit"), "active success") << run.log;
    EXPECT_EQ(found.at("service"), "success") << run.log;
    const auto users = guest.disk().readFile("/root/users");
    const auto groups = guest.disk().readFile("/root/groups");
    EXPECT_EQ(slot(users, 0), "root    ");
    std::string missing;
    for (int i = 0; i < kAccounts; ++i) {
        const std::string name = ("burst" + std::to_string(i) + "   ").substr(0, 8);
        if (slot(users, kFirstId + i) != name) missing += " user " + name;
        if (slot(groups, kFirstId + i) != name) missing += " group " + name;
    }
    EXPECT_EQ(missing, "");
    EXPECT_EQ(found.at("purged"), "0");
    EXPECT_EQ(found.at("var/adm"), "root:adm:750 ") << run.log;
}

// An administrator's own folder, made before the install (root:adm 0750), outlives the purge,
// on the upgrade from the previous build too, which noted no folders found.
struct KeptFolderCase {
    const char* name;
    const char* folder;
    bool upgrade;      // the previous build installed first
    const char* left;  // the folder's owner, group and mode, and what is left in it
};

const KeptFolderCase kKeptFolderCases[] = {
    // The previous build made /var/adm/ftp: nothing tells it from the administrator's, so it
    // stays too.
    {"var-adm-upgraded", "/var/adm", true, "root:adm:750 ftp "},
    {"state-folder", "/var/lib/duskctl", false, "root:adm:750 "},
    {"state-folder-upgraded", "/var/lib/duskctl", true, "root:adm:750 "},
};

TEST(DebianPackage, AdministratorsFoldersBeforeInstallOrUpgrade_KeptByThePurge) {
    REQUIRE_GUEST();
    const std::string previous = DUSK_DEBIAN_PREVIOUS_PACKAGE;
    REQUIRE_NOTHING_MISSING(std::ifstream(previous) ? "" : "no " + previous + ": run .ci/piuparts.sh"
                            " or set DUSK_DEBIAN_PREVIOUS_PACKAGE", "previous build");
    DebianGuest guest(guestPieces());
    ASSERT_TRUE(guest.disk().writeFile(previous, "/root/previous.deb", 0644));
    std::string script;
    for (const auto& c : kKeptFolderCases) {
        const std::string folder = c.folder;
        script += "mkdir -m 0750 " + folder + " && chgrp adm " + folder + "\n" +
                  (c.upgrade ? "dpkg -i /root/previous.deb >>/var/tmp/dpkg.log 2>&1 || exit 1\n"
                             : "") +
                  kInstall + "dpkg -P duskctl >>/var/tmp/dpkg.log 2>&1 || exit 1\n"
                  "echo \"" + c.name + ": $(stat -c %U:%G:%a " + folder + " 2>&1) $(ls -A " +
                  folder + " 2>&1 | tr '\\n' ' ')\"\n"
                  "rm -rf " + folder + "\n";
    }
    const GuestRun run = guest.boot({script, std::nullopt, 1200});
    ASSERT_EQ(run.end, GuestEnd::ScriptDone) << endName(run.end) << "\n" << run.problem;
    ASSERT_EQ(run.status, 0) << run.log;
    auto found = facts(run.log);
    for (const auto& c : kKeptFolderCases)
        EXPECT_EQ(found[c.name], c.left) << c.name << "\n" << run.log;
}

// Waits up to seconds for NAME in the users table; prints "NAME: after S s" or "NAME: missing".
const std::string kAwaitUser =
    "await_user() {\n"
    "    start=$(cut -d' ' -f1 /proc/uptime)\n"
    "    for tick in $(seq 1 $(( $2 * 4 ))); do\n"
    "        if grep -qs \"$1\" /var/adm/ftp/users; then\n"
    "            awk -v start=$start -v name=$1 '{ printf \"%s: after %.0f s\\n\", name, $1 - start }' "
    "/proc/uptime\n"
    "            return\n"
    "        fi\n"
    "        sleep 0.25\n"
    "    done\n"
    "    echo \"$1: missing\"\n"
    "}\n";

// Accounts that change without a change to the files (as a directory's do) reach the tables
// through the timer alone; a boot run that fails is tried again by itself, and a failure that
// never clears leaves one journal line a try. The timer's period
// is shortened by a drop-in, as ftpnames(8) tells an administrator to.
TEST(DebianPackage, PathUnitStopped_TimerAloneRebuildsFailedBootRunRetried) {
    REQUIRE_GUEST();
    DebianGuest guest(guestPieces());
    {
        SCOPED_TRACE("timer");
        const GuestRun run = guest.boot(
            {kInstall + kAwaitUser +
                 "echo \"timer: $(systemctl is-enabled ftpnames.timer) "
                 "$(systemctl is-active ftpnames.timer)\"\n"
                 "echo \"after: $(systemctl show -P After ftpnames.service | tr ' ' '\\n' | "
                 "grep -E '^(nss-user-lookup.target|nslcd.service|sssd.service)$' | sort | "
                 "tr '\\n' ' ')\"\n"
                 "systemctl stop ftpnames.path\n"
                 "mkdir -p /etc/systemd/system/ftpnames.timer.d\n"
                 "printf '[Timer]\\nOnUnitActiveSec=\\nOnUnitActiveSec=20s\\n"
                 "RandomizedDelaySec=0\\nAccuracySec=1s\\n' "
                 ">/etc/systemd/system/ftpnames.timer.d/period.conf\n"
                 "systemctl daemon-reload && systemctl restart ftpnames.timer\n"
                 // Written in place, not renamed over, so nothing but the timer could notice.
                 "echo 'timeonly:x:1300:1300::/:/bin/false' >>/etc/passwd\n"
                 "await_user timeonly 60\n"
                 // The next boot has the shipped period again.
                 "rm -r /etc/systemd/system/ftpnames.timer.d && systemctl daemon-reload\n"
                 // The boot of the next start: a file stands where the tables' folder goes
                 // (the tmpfiles entry would make a missing folder anew) until 15 s after
                 // boot, so that the boot's run fails, as with a directory that answers late.
                 "mv /var/adm/ftp /var/adm/ftp.late && : >/var/adm/ftp\n"
                 "cat >/etc/systemd/system/dusk-late.service <<'EOF'\n"
                 "[Service]\nExecStart=/bin/sh -c 'sleep 15; rm /var/adm/ftp; "
                 "mv /var/adm/ftp.late /var/adm/ftp'\n"
                 "[Install]\nWantedBy=multi-user.target\nEOF\n"
                 "systemctl enable dusk-late.service 2>/dev/null\n"
                 "echo 'lateuser:x:1301:1301::/:/bin/false' >>/etc/passwd\n",
             std::nullopt});
        ASSERT_EQ(run.end, GuestEnd::ScriptDone) << endName(run.end) << "\n" << run.problem;
        auto found = facts(run.log);
        EXPECT_EQ(found["timer"], "enabled active") << run.log;
        EXPECT_EQ(found["after"], "nslcd.service nss-user-lookup.target sssd.service ") << run.log;
        EXPECT_NE(found["timeonly"], "missing") << run.log;
        EXPECT_NE(found["timeonly"], "") << run.log;
        std::cout << "timer alone, 20 s period: timeonly " << found["timeonly"] << std::endl;
    }
    {
        SCOPED_TRACE("boot run retried");
        const GuestRun run = guest.boot(
            {kAwaitUser + "await_user lateuser 90\n"
                          "echo \"restarts: $(systemctl show -P NRestarts ftpnames.service)\"\n"
                          "echo \"result: $(systemctl show -P Result ftpnames.service)\"\n"
                          // Then a failure that never clears, retried every 5 s instead of 30
                          // by a drop-in: what the journal gets for each try.
                          "mv /var/adm/ftp /var/adm/ftp.away && : >/var/adm/ftp\n"
                          "mkdir -p /run/systemd/system/ftpnames.service.d\n"
                          "printf '[Service]\\nRestartSec=5s\\n' "
                          ">/run/systemd/system/ftpnames.service.d/retry.conf\n"
                          "systemctl daemon-reload\n"
                          "since=@$(date +%s) && sleep 1\n"
                          "systemctl start --no-block ftpnames.service\n"
                          // Counted between two tries, the last one's lines all written.
                          "sleep 14\n"
                          "until [ \"$(systemctl show -P SubState ftpnames.service)\" = "
                          "auto-restart ]; do sleep 0.2; done\n"
                          // A start by hand sets the restart counter to 0.
                          "echo \"tries: $(( $(systemctl show -P NRestarts ftpnames.service) + 1 "
                          "))\"\n"
                          "journalctl -u ftpnames.service --since $since -o cat >/root/retries\n"
                          "echo \"journal lines: $(wc -l </root/retries)\"\n"
                          "sed 's/^/    /' /root/retries\n",
             std::nullopt});
        ASSERT_EQ(run.end, GuestEnd::ScriptDone) << endName(run.end) << "\n" << run.problem;
        auto found = facts(run.log);
        EXPECT_NE(found["lateuser"], "missing") << run.log;
        EXPECT_NE(found["restarts"], "0") << run.log;
        EXPECT_EQ(found["result"], "success") << run.log;
        std::cout << "boot run retried: lateuser " << found["lateuser"] << ", restarts "
                  << found["restarts"] << std::endl;
        // One line a try, however long the failure lasts: the journal tells it went on.
        EXPECT_GE(std::stoi(found["tries"]), 3) << run.log;
        EXPECT_EQ(found["journal lines"], found["tries"]) << run.log;
        std::cout << "a failure that never clears: " << found["tries"] << " tries, "
                  << found["journal lines"] << " journal lines" << std::endl;
    }
}

// A service whose stop holds every shutdown up for 20 s.
const std::string kSlowShutdown =
    "systemd-run --quiet --unit=dusk-slow-stop -p RemainAfterExit=yes "
    "-p 'ExecStop=/bin/sleep 20' /bin/true\n";

// Runs commands 2 s into the power-off, from a unit that the shutdown leaves running.
std::string duringPowerOff(const std::string& commands) {
    return "systemd-run --quiet --no-block --unit=dusk-meanwhile -p DefaultDependencies=no "
           "sh -c " +
           shellQuoted("until systemctl list-jobs --no-legend | grep -q poweroff.target; do\n"
                       "    sleep 0.2\n"
                       "done\n"
                       "sleep 2\n" +
                       commands) +
           "\n";
}

// A sleep request at the end of a clean shutdown, against one sent from a running system. Each
// case installs the package, writes a note, then asks for the sleep; a case that ends with
// its script done checks in the script what must hold and exits 0 only if it does.
struct SleepCase {
    const char* name;
    std::string request;                  // the script's way of asking
    std::vector<std::string> controller;  // avr-emu options
    GuestEnd end;
    std::string report;  // what the controller received and sent
    bool needsRecovery;  // the root file system was left mounted
};

const SleepCase kSleepCases[] = {
    {"CleanShutdownThenSleep",
     "systemctl start duskctl-sleep@300.service",
     {"--status", "258"},
     GuestEnd::PoweredOff,
     kQuery + kAnswer258 + kSleep300 + "power off\n",
     false},
    // The board stays up: the shutdown ends as an ordinary power-off.
    {"CleanShutdownBoardStaysAwake",
     "systemctl start duskctl-sleep@300.service",
     {"--status", "258", "--stay-awake"},
     GuestEnd::ShutDown,
     kQuery + kAnswer258 + kSleep300,
     false},
    // However long the shutdown takes, the power-off that was asked for sends the request.
    {"SlowShutdownThenSleep",
     kSlowShutdown + "systemctl start duskctl-sleep@300.service",
     {"--status", "258"},
     GuestEnd::PoweredOff,
     kQuery + kAnswer258 + kSleep300 + "power off\n",
     false},
    // The power-off of a request is cancelled, which withdraws it: a later power-off, asked
    // for by itself, sends nothing.
    {"CancelledThenLaterPowerOff",
     kSlowShutdown +
         duringPowerOff("systemctl cancel\n"
                        "while [ -n \"$(systemctl list-jobs --no-legend)\" ]; do sleep 0.2; done\n"
                        "sleep 2\n"
                        "systemctl start --job-mode=replace-irreversibly --no-block "
                        "poweroff.target\n") +
         "systemctl start duskctl-sleep@300.service",
     {"--status", "258"},
     GuestEnd::ShutDown,
     "",
     false},
    // /run/duskctl full: the request fails, no power-off follows, nothing is left queued; at
    // the script's own power-off nothing is sent.
    {"FullRunFailsTheRequest",
     "mkdir -p /run/duskctl && mount -t tmpfs -o size=4k dusk-full /run/duskctl &&\n"
     "    cat /dev/zero >/run/duskctl/filler 2>/dev/null\n"
     "if systemctl start duskctl-sleep@300.service; then exit 1; fi\n"
     "[ \"$(systemctl show -P ActiveState duskctl-sleep@300.service)\" = failed ] || exit 2\n"
     "journalctl -b -o cat -u duskctl-sleep@300.service | grep -q 'No space left' || exit 3\n"
     "sleep 5\n"
     "[ \"$(systemctl is-active poweroff.target)\" = inactive ] || exit 4\n"
     "[ \"$(ls -A /run/duskctl)\" = filler ] || exit 5\n"
     "exit 0",
     {"--status", "258"},
     GuestEnd::ScriptDone,
     "",
     false},
    // What a failed write once left, an empty request: the power-off sends nothing.
    {"EmptyRequestRecorded",
     "mkdir -p /run/duskctl && : >/run/duskctl/sleep-seconds && systemctl poweroff",
     {"--status", "258"},
     GuestEnd::ShutDown,
     "",
     false},
    // The seconds are waiting, but the shutdown is a reboot: nothing is sent.
    {"RebootWithRequestPending",
     "mkdir -p /run/duskctl && /usr/lib/systemd/system-shutdown/duskctl-sleep request 300 &&\n"
     "systemctl reboot",
     {"--status", "258"},
     GuestEnd::ShutDown,
     "",
     false},
    // From the running system the file systems are still mounted when the power goes.
    {"PlainRunFromRunningSystem",
     "duskctl 300",
     {"--status", "258"},
     GuestEnd::PoweredOff,
     kQuery + kAnswer258 + kSleep300 + "power off\n",
     true},
};

void PrintTo(const SleepCase& c, std::ostream* os) {
    *os << c.name;
}

class DebianSleep : public ::testing::TestWithParam<SleepCase> {};

TEST_P(DebianSleep, Request_SentAsExpectedFileSystemsAsExpected) {
    REQUIRE_GUEST();
    const SleepCase& c = GetParam();
    DebianGuest guest(guestPieces());
    const GuestRun run = guest.boot(
        {kInstall + "echo \"precious data\" >/root/note.txt\n" + c.request + "\nsleep 600\n",
         c.controller});
    ASSERT_EQ(run.end, c.end) << endName(run.end) << "\n" << run.problem << run.log;
    if (run.end == GuestEnd::ScriptDone) {
        EXPECT_EQ(run.status, 0) << run.log;
    }
    EXPECT_EQ(run.report, c.report);
    RecordProperty("seconds_to_the_end", std::to_string(run.scriptSeconds));
    std::cout << c.name << ": " << run.scriptSeconds << " s from the script's start to the end"
              << std::endl;
    EXPECT_EQ(guest.disk().needsRecovery(), c.needsRecovery);
    EXPECT_LE(guest.disk().check().status, 1);
    EXPECT_EQ(guest.disk().readFile("/root/note.txt"), std::string("precious data\n"));
}

constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Cases, DebianSleep, ::testing::ValuesIn(kSleepCases), caseName);

// Instances that are not a number of seconds from 1 to 2147483647: the unit fails with a
// message in the journal, the system keeps running and the controller receives nothing.
TEST(DebianSleepBadInstance, EachFails_SystemKeepsRunningNothingSent) {
    REQUIRE_GUEST();
    DebianGuest guest(guestPieces());
    const std::vector<std::string> instances = {"abc", "0", "-5", "99999999999", "010", "30s", ""};
    std::string script = kInstall;
    for (const std::string& instance : instances) {
        const std::string unit = "duskctl-sleep@" + instance + ".service";
        script += "systemctl start '" + unit + "' 2>/dev/null\n" + "echo \"" + instance +
                  " start: $?\"\n" + "echo \"" + instance +
                  " state: $(systemctl show -P ActiveState '" + unit + "' 2>&1)\"\n" + "echo \"" +
                  instance + " message: $(journalctl -b -o cat -u '" + unit +
                  "' 2>/dev/null | grep -c 'is not a number of seconds')\"\n";
    }
    // Reached only while the system runs; nor is a shutdown on its way.
    script +=
        "echo \"shutting down: $(systemctl is-active poweroff.target reboot.target | tr '\\n' ' "
        "')\"\n";
    const GuestRun run = guest.boot({script, std::vector<std::string>{"--status", "258"}});
    ASSERT_EQ(run.end, GuestEnd::ScriptDone) << endName(run.end) << "\n" << run.problem;
    const auto found = facts(run.log);
    for (const std::string& instance : instances) {
        SCOPED_TRACE("instance \"" + instance + "\"");
        EXPECT_NE(found.at(instance + " start"), "0") << run.log;
        if (instance.empty()) continue;  // no such unit: systemctl refuses the name itself
        EXPECT_EQ(found.at(instance + " state"), "failed") << run.log;
        EXPECT_EQ(found.at(instance + " message"), "1") << run.log;
    }
    EXPECT_EQ(found.at("shutting down"), "inactive inactive ") << run.log;
    EXPECT_EQ(run.report, "");
}

}  // namespace
