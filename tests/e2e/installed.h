// The installed programs and the namespace tools that run them against test files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "require.h"

inline std::string installedProgram(const std::string& name) {
    return std::string(DUSK_STAGE) + "/sbin/" + name;
}

// The start of a command line that runs an installed program. A checker named in
// DUSK_TEST_WRAPPER (such as valgrind) goes in front of that program alone, never in front of
// the namespace tools around it.
inline std::vector<std::string> installedCommand(const std::string& name) {
    const char* wrapper = getenv("DUSK_TEST_WRAPPER");
    std::vector<std::string> argv = splitWords(wrapper ? wrapper : "");
    for (std::string& word : launch(installedProgram(name))) argv.push_back(std::move(word));
    return argv;
}

// How long past its deadlines and pauses a run may end: the program's start, which takes
// seconds under a checker (valgrind) or qemu on a loaded machine.
inline bool slowRuns() {
    const char* wrapper = getenv("DUSK_TEST_WRAPPER");
    return (wrapper && *wrapper) || underEmulator();
}

inline double lateAllowance() { return slowRuns() ? 10.0 : 0.5; }

// The start of a command line that runs a program in the private namespace.
inline std::vector<std::string> sandboxRun(const std::vector<std::string>& options) {
    std::vector<std::string> argv = launch(DUSK_SANDBOX_RUN);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    return argv;
}

inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs command between two shell scripts in the same namespace: `before` lays out files on
// mounts that exist only there, `after` copies what the test checks to where it can see it.
// The command's outputs and exit status pass through; a failing `before` exits with 125.
inline std::vector<std::string> betweenScripts(const std::string& before,
                                               const std::vector<std::string>& command,
                                               const std::string& after) {
    return std::vector<std::string>{
               "sh", "-c",
               "{ " + before + "\n} || exit 125\n\"$@\"\nstatus=$?\n" + after + "\nexit $status",
               "sh"} +
           command;
}

// How long the locks below are held, and how soon a run that does not wait for them ends even
// under qemu or valgrind: one that waited would take the whole hold.
inline constexpr int kLockHoldSeconds = 60;
inline constexpr std::chrono::seconds kRunWithoutWaiting{20};

// A user without write access to folder (nobody, 65534) takes every lock they can on it and on
// everything in it, opening each for writing (creating it when missing) or else for reading,
// and keeps them kLockHoldSeconds. `before` returns once each attempt is made, with "held PATH" or
// "refused PATH" a line in list; `after` lets them go and sorts list. Needs root, to become
// nobody.
struct LockHolders {
    std::string before, after;
};

inline LockHolders locksHeldByNobody(const std::string& folder, const std::string& list) {
    const std::string before =
        ": > '" + list + "'; n=0; holders=\n"
        "for path in '" + folder + "' '" + folder + "'/* '" + folder + "'/.[!.]*; do\n"
        "  [ -e \"$path\" ] || continue\n"
        "  setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '\n"
        "    if { command exec 9<>\"$1\" || command exec 9<\"$1\"; } 2>/dev/null &&\n"
        "        flock -n 9; then\n"
        "      echo \"held $1\"; exec sleep " + std::to_string(kLockHoldSeconds) + "\n"
        "    fi\n"
        "    echo \"refused $1\"' sh \"$path\" </dev/null >>'" + list + "' 2>/dev/null &\n"
        "  holders=\"$holders $!\"; n=$((n + 1))\n"
        "done\n"
        "tries=0\n"
        "while [ \"$(wc -l < '" + list + "')\" -lt $n ]; do\n"
        "  tries=$((tries + 1)); [ $tries -le 200 ] || exit 1; sleep 0.05\n"
        "done";
    return {before, "kill $holders 2>/dev/null; wait; LC_ALL=C sort -o '" + list + "' '" + list + "'"};
}

// Scripts to run before and after a command, in its namespace.
struct AroundScripts {
    std::string before, after;
};

// The owner of folder, a user other than root whom the lock check therefore allows, holds the
// lock file there (creating it, closed to others, if missing) for kLockHoldSeconds. `before`
// hands them the folder, returns once they hold the lock and starts the clock (kStartClock);
// `after` stops it into /var/elapsed-ns and lets the lock go. Needs root.
inline constexpr uid_t kFolderOwner = 4321;
// How long a run waits for a folder's lock before it gives up.
inline constexpr double kFolderLockBound = 10;
inline const std::string kStartClock = "started=$(date +%s%N)";
inline const std::string kStopClock = "echo $(($(date +%s%N) - started)) >/var/elapsed-ns";

inline AroundScripts lockHeldByFolderOwner(const std::string& folder) {
    const std::string owner = std::to_string(kFolderOwner);
    const std::string lock = "'" + folder + "/.lock'";
    // The holder waits for the lock: the check below takes it for a moment while it looks.
    return {"chown " + owner + ":" + owner + " '" + folder + "' || exit 125\n"
            "setpriv --reuid=" + owner + " --regid=" + owner + " --clear-groups sh -c '\n"
            "  umask 077; exec 9<>\"$1\" && flock 9 && exec sleep " +
                std::to_string(kLockHoldSeconds) + "' sh " + lock + " </dev/null >/dev/null 2>&1 &\n"
            "holder=$!; tries=0\n"
            "until [ -e " + lock + " ] && ! flock -n " + lock + " true; do\n"
            "  tries=$((tries + 1)); [ $tries -le 200 ] || exit 125; sleep 0.05\n"
            "done\n" + kStartClock,
            kStopClock + "\nkill $holder 2>/dev/null; wait"};
}

// A fresh file system without modes over folder, mounted with umask=022 so that every file
// shows 0755, by the FUSE drivers a board without the kernel's own uses (this test host has
// neither kernel driver). `image` is made here; `before` mounts it, `after` unmounts it.
// Empty `before`: what is missing to make one. Needs root.
struct ModelessFileSystem {
    const char* name;
    const char* tools;   // the commands it needs, and the packages they come in
    const char* make;    // makes the image at $1
    const char* mount;   // mounts the image at $1 over the folder at $2
};

inline const ModelessFileSystem kModelessFileSystems[] = {
    {"Exfat", "mkfs.exfat mount.exfat-fuse losetup (exfatprogs, exfat-fuse, mount)",
     "truncate -s 8M \"$1\" && mkfs.exfat \"$1\" >/dev/null",
     // exfat-fuse takes only a block device, so a loop device is made for it and let go after.
     "loop=$(losetup -f --show \"$1\") && { mount.exfat-fuse -o umask=022 \"$loop\" \"$2\" "
     ">/dev/null || { losetup -d \"$loop\"; false; }; }"},
    {"Fat", "mkfs.vfat fusefat (dosfstools, fusefat)",
     "truncate -s 8M \"$1\" && mkfs.vfat \"$1\" >/dev/null",
     "fusefat -o rw+,umask=022 \"$1\" \"$2\" >/dev/null 2>&1"},
};

inline void PrintTo(const ModelessFileSystem& fs, std::ostream* os) { *os << fs.name; }

inline AroundScripts modelessMount(const ModelessFileSystem& fs, const std::string& image,
                                   const std::string& folder) {
    const std::string tools = fs.tools;
    const RunResult made = runProgram(
        {"sh", "-c", "for t in " + tools.substr(0, tools.find(" (")) +
                         "; do command -v $t >/dev/null || exit 3; done; " + fs.make,
         "sh", image});
    if (made.status != 0) return {"", "missing: " + tools + " " + made.err};
    const std::string args = " sh '" + image + "' '" + folder + "'";
    return {"sh -c '" + std::string(fs.mount) + "'" + args + " || exit 125\n"
            "loop=$(losetup -j '" + image + "' | cut -d: -f1)",
            "umount '" + folder + "'; [ -z \"$loop\" ] || losetup -d \"$loop\""};
}

// The programs' libc's text for an errno name such as "EIO": glibc and musl word some errors
// differently, so it comes from errno-text, which is built against the programs' libc.
inline std::string errorText(const std::string& name) {
    static std::map<std::string, std::string> known;
    const auto found = known.find(name);
    if (found != known.end()) return found->second;
    const RunResult probe = runProgram(launch(DUSK_ERRNO_TEXT) + std::vector<std::string>{name});
    std::string text = probe.out;
    if (probe.status == 0 && !text.empty() && text.back() == '\n') {
        text.pop_back();
    } else {
        text = "(errno-text " + name + " failed: " + probe.err + ")";
    }
    return known[name] = text;
}

// An expected output with every "{EIO}" and the like replaced by that error's text.
inline std::string withErrorTexts(std::string text) {
    for (size_t at = 0; (at = text.find("{E", at)) != std::string::npos;) {
        const size_t end = text.find('}', at);
        if (end == std::string::npos) break;
        const std::string error = errorText(text.substr(at + 1, end - at - 1));
        text.replace(at, end - at + 1, error);
        at += error.size();
    }
    return text;
}

// Names each case of a parameterized suite after its `name` field.
inline constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

// Why the private namespace cannot be made here, or an empty string when it can.
inline std::string sandboxProblem() {
    static const std::string problem = [] {
        const RunResult probe = runProgram(sandboxRun({}) + std::vector<std::string>{"true"});
        return probe.status == 0 ? std::string() : probe.err + probe.out;
    }();
    return problem;
}

#define REQUIRE_SANDBOX() REQUIRE_NOTHING_MISSING(sandboxProblem(), "private mount namespace")

// For tests that act as another user.
#define REQUIRE_ROOT() \
    REQUIRE_NOTHING_MISSING(geteuid() == 0 ? "" : "run as root to act as another user", "root")
