/*
 * Runs a script in a Debian virtual machine under QEMU and reports how it ended. Each guest works
 * on its own copy of the image; the package goes in when the guest is made, the script before each
 * boot, and the status and log are read from the disk once the machine has stopped. Failures are
 * kept as text and handed back in the run, so a caller should look at its problem first.
 */
#include "debian_guest.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Each program is paired with the Debian package that provides it.
const std::vector<std::pair<std::string, std::string>> kHostTools = {
    {"qemu-system-x86_64", "qemu-system-x86"},
    {"debugfs", "e2fsprogs"},
    {"dumpe2fs", "e2fsprogs"},
    {"e2fsck", "e2fsprogs"},
};

// Where the image's test-only unit looks for the script and leaves what it did.
constexpr const char* kScript = "/usr/local/lib/dusk-guest/script";
constexpr const char* kStatus = "/var/tmp/dusk-guest/status";
constexpr const char* kLog = "/var/tmp/dusk-guest/log";
constexpr const char* kPackage = "/root/duskctl.deb";

}  // namespace

// Returns the first thing found missing as a message for the user, or an empty string when a guest
// can be started.
std::string missingGuestPiece(const GuestPieces& pieces) {
    if (std::string missing = missingHostTool(kHostTools); !missing.empty()) return missing;
    for (const char* piece : {"root.img", "vmlinuz", "initrd.img"})
        if (!fs::exists(pieces.dir + "/" + piece))
            return "no Debian guest in " + pieces.dir + " (" + piece +
                   "): run tools/make-debian-guest.sh " + pieces.dir +
                   " (or point DUSK_DEBIAN_GUEST_DIR at a folder it filled)";
    if (!fs::exists(pieces.package)) return "no package " + pieces.package;
    return {};
}

// The disk image lies inside the scratch folder, so scratch_ has to be constructed before disk_.
DebianGuest::DebianGuest(const GuestPieces& pieces)
    : pieces_(pieces), disk_(scratch_ / "root.img", scratch_.path()) {
    // A copy of its own, as sparse as the made image, so that every test starts afresh.
    const RunResult copied =
        runProgram({"cp", "--sparse=always", pieces_.dir + "/root.img", disk_.path()});
    if (copied.status != 0)
        problem_ = "cannot copy the guest's image: " + copied.err;
    else if (!disk_.writeFile(pieces_.package, kPackage, 0644))
        problem_ = "cannot put the package on the guest's disk";
}

// Can be called again on the same guest: the disk keeps what earlier boots changed, and only the
// script, status and log are renewed.
GuestRun DebianGuest::boot(const GuestBoot& boot) {
    GuestRun run;
    const std::string script = scratch_ / "script";
    writeFile(script, boot.script);
    if (problem_.empty() && !disk_.writeFile(script, kScript, 0755))
        problem_ = "cannot put the script on the guest's disk";
    // What an earlier boot's script left must not pass for this one's.
    disk_.removeFile(kStatus);
    disk_.removeFile(kLog);
    // problem_ is never cleared, so once preparing the disk has failed, later boots report the
    // same problem without starting a machine.
    if (!problem_.empty()) {
        run.problem = problem_;
        return run;
    }

    // Without a controller the kernel makes the first serial port alone, the console: so the
    // machine has no /dev/ttyS1 and no /dev/ttyTS0 at all, as a machine without the line.
    std::string command = "root=/dev/vda rw console=ttyS0";
    if (!boot.controller) command += " 8250.nr_uarts=1";
    MachineStart start;
    // cache=unsafe lets QEMU ignore the guest's flushes, which is acceptable for a disk that is a
    // throwaway copy. With -no-reboot a guest that restarts makes QEMU exit instead of booting
    // again.
    start.qemu = {"qemu-system-x86_64",
                  "-m",
                  "1024",
                  "-kernel",
                  pieces_.dir + "/vmlinuz",
                  "-initrd",
                  pieces_.dir + "/initrd.img",
                  "-append",
                  command,
                  "-drive",
                  "file=" + disk_.path() + ",if=virtio,format=raw,cache=unsafe",
                  "-monitor",
                  "none",
                  "-nographic",
                  "-no-reboot"};
    if (boot.controller) {
        // The arguments for this boot come after the controller command that all boots share.
        start.controller = pieces_.controller;
        start.controller.insert(start.controller.end(), boot.controller->begin(),
                                boot.controller->end());
    }
    // The line ends in a carriage return and a newline, as a serial console sends it.
    start.scriptMark = "@@guest script\r\n";
    start.timeoutSeconds = boot.timeoutSeconds;
    const MachineRun machine = runMachine(start, scratch_.path());

    run.report = machine.report;
    run.bootSeconds = machine.bootSeconds;
    run.scriptSeconds = machine.scriptSeconds;
    switch (machine.end) {
        case MachineEnd::PoweredOff:
            run.end = GuestEnd::PoweredOff;
            break;
        case MachineEnd::Stopped: {
            // A clean exit alone is not enough: if the script's mark never appeared, the boot
            // itself went wrong, and the console text is what explains it.
            if (machine.exitStatus != 0 || !machine.scriptStarted) {
                run.problem =
                    "the guest stopped before its script started\n--- console\n" + machine.console;
                break;
            }
            const std::optional<std::string> status = disk_.readFile(kStatus);
            // The status file from earlier boots was removed above, so finding one means that this
            // boot's script left it. Without one the machine went down before a status was
            // written.
            run.end = status ? GuestEnd::ScriptDone : GuestEnd::ShutDown;
            // stoi ignores what follows the digits, such as a newline, but throws if the text does
            // not start with a number.
            if (status) run.status = std::stoi(*status);
            run.log = disk_.readFile(kLog).value_or("");
            break;
        }
        case MachineEnd::Cut:
        case MachineEnd::Failed:
            run.problem = machine.problem;
            break;
    }
    return run;
}
