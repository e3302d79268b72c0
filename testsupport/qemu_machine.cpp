/*
 * Runs an emulated machine as a child process and works on its disk image with the e2fsprogs
 * commands. runMachine starts qemu and, if asked, the controller emulator, then follows the
 * console in one poll loop that also keeps the time for cuts and time-outs. When the console
 * closes, it tells how the machine ended from the wait status, the loop's flags and the
 * controller's report. The disk methods pass file contents through the scratch folder. File names
 * there are fixed, so two runs at once need separate folders.
 */
#include "qemu_machine.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How long the controller emulator may take to end by itself once the machine is gone.
constexpr int kEmulatorGraceSeconds = 30;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits up to seconds for pid, then kills it.
void reap(pid_t pid, int seconds) {
    const auto giveUp = Clock::now() + std::chrono::seconds(seconds);
    // waitpid returns 0 only while the process still runs. It has no time limit of its own, hence
    // the short sleeps between the looks.
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > giveUp) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        usleep(20000);
    }
}

int openLog(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace

MachineRun runMachine(const MachineStart& start, const std::string& scratch) {
    MachineRun run;
    const std::string socket = scratch + "/controller.sock", report = scratch + "/report";
    fs::remove(socket);
    // An earlier run's report in the same folder could otherwise pass for this one's, and its last
    // line helps decide PoweredOff.
    fs::remove(report);
    std::vector<std::string> qemu = start.qemu;
    // qemu numbers serial ports in the order of these options: the console must come first, the
    // controller's line second.
    qemu.insert(qemu.end(), {"-serial", "stdio"});
    // With a controller, qemu waits until avr-emu has connected before the machine starts.
    if (!start.controller.empty())
        qemu.insert(qemu.end(), {"-serial", "unix:" + socket + ",server=on,wait=on"});

    int console[2];
    if (pipe2(console, O_CLOEXEC) != 0) {
        run.problem = std::string("pipe: ") + strerror(errno);
        return run;
    }
    const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int qemuErrors = openLog(scratch + "/qemu.err");
    const int emulatorErrors = openLog(scratch + "/avr-emu.err");
    const auto started = Clock::now();
    const pid_t machine = startProgramWith(qemu, none, console[1], qemuErrors);
    pid_t controller = -1;
    if (!start.controller.empty()) {
        std::vector<std::string> emulator = start.controller;
        // exec keeps the process id that fork gave, so this number is qemu's own and the emulator
        // can kill the machine by it.
        emulator.insert(emulator.end(), {"--line", socket, "--power-off", std::to_string(machine),
                                         "--log", report});
        controller = startProgramWith(emulator, none, emulatorErrors, emulatorErrors);
    }
    // Only qemu may hold the write end now; otherwise the read below would not report the end when
    // qemu dies.
    close(console[1]);
    close(none);
    close(qemuErrors);
    close(emulatorErrors);

    // Watch the console until the machine ends; cut its power when the test asked for it.
    std::string shown;
    // Each is set once: scriptStart when scriptMark shows, cutFrom at that moment or, with a
    // cutMark, when that text follows.
    std::optional<Clock::time_point> scriptStart, cutFrom;
    size_t scriptEnd = 0;  // where the console went on after scriptMark
    bool cut = false, timedOut = false, controllerGone = false;
    const auto deadline = started + std::chrono::seconds(start.timeoutSeconds);
    for (;;) {
        // The longest wait, so that the deadline and the controller are looked at about ten times
        // a second on a silent console.
        int waitMs = 100;
        if (cutFrom && start.cutAfterSeconds >= 0 && !cut) {
            const auto cutAt = *cutFrom + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(start.cutAfterSeconds));
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(cutAt - Clock::now());
            if (left.count() <= 0) {
                kill(machine, SIGKILL);
                cut = true;
                run.scriptSeconds = secondsSince(*scriptStart);
            } else {
                // The cast to milliseconds drops the fraction, and the added one makes up for it.
                // With 249 ms left on a quiet console the waits are 100, 100 and then 49 + 1 = 50
                // ms, after which the cut is due.
                waitMs = static_cast<int>(std::min<long long>(100, left.count() + 1));
            }
        }
        if (!timedOut && Clock::now() > deadline) {
            kill(machine, SIGKILL);
            timedOut = true;
        }
        // A controller that never connected leaves qemu waiting for it forever.
        if (controller > 0 && !scriptStart && !controllerGone &&
            waitpid(controller, nullptr, WNOHANG) == controller) {
            // That waitpid has already reaped it, so the flag also keeps reap below from waiting
            // for a process id that is no longer ours.
            controllerGone = true;
            kill(machine, SIGKILL);
        }
        pollfd line{console[0], POLLIN, 0};
        if (poll(&line, 1, waitMs) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(console[0], buffer, sizeof buffer);
        // The loop's only way out. After a kill it still reads on to here, so console text left in
        // the pipe is kept.
        if (got <= 0) break;
        shown.append(buffer, static_cast<size_t>(got));
        // Searches everything shown so far, not just the new bytes, since a mark may be split
        // between two reads.
        if (const size_t at = scriptStart ? std::string::npos : shown.find(start.scriptMark);
            at != std::string::npos) {
            scriptStart = Clock::now();
            scriptEnd = at + start.scriptMark.size();
            run.bootSeconds = secondsSince(started);
        }
        // Looking from scriptEnd on ignores the same text printed during the boot.
        if (scriptStart && !cutFrom &&
            (start.cutMark.empty() || shown.find(start.cutMark, scriptEnd) != std::string::npos))
            cutFrom = Clock::now();
    }
    close(console[0]);
    int wstatus = 0;
    waitpid(machine, &wstatus, 0);
    run.scriptStarted = scriptStart.has_value();
    // After a cut, the time taken at the kill stands.
    if (scriptStart && !cut) run.scriptSeconds = secondsSince(*scriptStart);
    // Comes before the report is read, so that the emulator can finish writing it.
    if (controller > 0 && !controllerGone) reap(controller, kEmulatorGraceSeconds);

    // Each search starts over, so "a\r\r\nb" becomes "a\r\nb" and then "a\nb". The marks were
    // matched before this, against text that still had its "\r\n".
    for (size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.erase(at, 1);
    run.console = shown;
    run.report = readFile(report);
    const bool killed = WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL;
    // A cut and an accepted sleep request both leave a death by SIGKILL, so the loop's own kills
    // are ruled out before the report's last line is believed. Any ordinary exit of qemu in time
    // counts as Stopped, whatever its status.
    if (cut) {
        run.end = MachineEnd::Cut;
    } else if (killed && !timedOut && !controllerGone && run.report.ends_with("power off\n")) {
        run.end = MachineEnd::PoweredOff;
    } else if (WIFEXITED(wstatus) && !timedOut) {
        run.end = MachineEnd::Stopped;
        run.exitStatus = WEXITSTATUS(wstatus);
    } else {
        run.problem = timedOut ? "no end within " + std::to_string(start.timeoutSeconds) + " s"
                      : controllerGone
                          ? "the controller emulator ended before the machine started"
                          : "the machine ended with wait status " + std::to_string(wstatus);
        run.problem += "\n--- console\n" + shown + "\n--- qemu\n" +
                       readFile(scratch + "/qemu.err") + "--- avr-emu\n" +
                       readFile(scratch + "/avr-emu.err");
    }
    return run;
}

std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    // A single quote cannot stand inside single quotes: it's becomes 'it'\''s', which closes the
    // quotes, adds an escaped quote and opens them again.
    for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

std::string missingHostTool(const std::vector<std::pair<std::string, std::string>>& tools) {
    for (const auto& [tool, package] : tools)
        if (runProgram({"sh", "-c", "command -v " + shellQuoted(tool) + " >/dev/null"}).status != 0)
            return tool + " is not installed (apt-get install " + package + ")";
    return {};
}

RunResult DiskImage::check() const {
    return runProgram({"e2fsck", "-fy", image_});
}

bool DiskImage::needsRecovery() const {
    const RunResult header = runProgram({"dumpe2fs", "-h", image_});
    // The superblock's feature list names needs_recovery while the journal awaits replay. If
    // dumpe2fs cannot run, the output is empty and the answer is false.
    return header.out.find("needs_recovery") != std::string::npos;
}

std::optional<std::string> DiskImage::readFile(const std::string& path) const {
    // dump, not cat: a missing file then leaves no copy, where cat would print nothing.
    const std::string copy = scratch_ + "/read";
    // Without this, a copy from an earlier read would stand in for a file that is missing now.
    fs::remove(copy);
    runProgram({"debugfs", "-R", "dump " + path + " " + copy, image_});
    if (!fs::exists(copy)) return std::nullopt;
    return ::readFile(copy);
}

std::vector<std::string> DiskImage::listFolder(const std::string& path) const {
    // Lines of "/inode/mode/uid/gid/name/size/".
    const RunResult listing = runProgram({"debugfs", "-R", "ls -p " + path, image_});
    std::vector<std::string> names;
    for (size_t at = 0; at < listing.out.size();) {
        // A last line without a line break ends at the end of the text.
        const size_t end = std::min(listing.out.find('\n', at), listing.out.size());
        std::vector<std::string> fields;
        // "/12/100644/0/0/passwd/5/" starts with a slash, so field 0 is empty, 1 is the inode 12,
        // 2 the mode, 3 and 4 the owner and group, and 5 the name.
        for (size_t from = at; from < end;) {
            const size_t slash = std::min(listing.out.find('/', from), end);
            fields.push_back(listing.out.substr(from, slash - from));
            from = slash + 1;
        }
        if (fields.size() > 5 && fields[5] != "." && fields[5] != "..") names.push_back(fields[5]);
        at = end + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool DiskImage::writeFile(const std::string& local, const std::string& path, unsigned mode) const {
    char octal[16];
    // sif sets the whole mode field, file type included: 0644 becomes "0100644", whose leading 0
    // marks it as octal.
    snprintf(octal, sizeof octal, "0%o", 0100000 | mode);  // a regular file
    const std::string commands = scratch_ + "/debugfs.cmd";
    ::writeFile(commands, "rm " + path + "\nwrite " + local + " " + path + "\nsif " + path +
                              " mode " + octal + "\nsif " + path + " uid 0\nsif " + path +
                              " gid 0\n");
    // The order of the commands matters: write does not replace an existing file, so rm goes
    // first, and sif needs the new inode.
    runProgram({"debugfs", "-w", "-f", commands, image_});
    // Success is judged by the contents read back, not by debugfs's exit status. Mode and owner
    // are not compared.
    return readFile(path) == ::readFile(local);
}

void DiskImage::removeFile(const std::string& path) const {
    runProgram({"debugfs", "-w", "-R", "rm " + path, image_});
}
