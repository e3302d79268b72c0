// A whole machine that qemu-system emulates for the tests, and its ext4 disk image: the console
// watched, the controller emulator (avr-emu --line) at the far end of the second serial port,
// and the power going when the controller accepts a sleep request or at a moment the test
// picks. The emulated board and the Debian guest are both built on it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

struct MachineStart {
    std::vector<std::string> qemu;  // qemu-system-... and its options, without serial ports
    // avr-emu and its options, served on the second serial port; empty: the machine has no
    // second serial port at all.
    std::vector<std::string> controller;
    std::string scriptMark;       // console text that marks the start of the test's own part
    double cutAfterSeconds = -1;  // power cut this long after scriptMark; < 0: none
    // Console text after scriptMark that the cut is timed from instead: a moment in the
    // script's own progress, free of the boot's and the console's drift before it.
    std::string cutMark;
    int timeoutSeconds = 300;  // from qemu's start to the machine's end
};

enum class MachineEnd {
    Stopped,     // qemu ended by itself, as after a power-off from inside
    PoweredOff,  // the controller accepted a sleep request and killed the machine
    Cut,         // the test cut the power
    Failed,      // a time-out, a controller that never connected, qemu killed otherwise
};

struct MachineRun {
    MachineEnd end = MachineEnd::Failed;
    int exitStatus = -1;         // qemu's, when it stopped by itself
    bool scriptStarted = false;  // the console showed scriptMark
    std::string console;         // everything the console showed, line ends as "\n"
    std::string report;          // the controller's report
    double bootSeconds = 0;      // host time from qemu's start to scriptMark
    double scriptSeconds = 0;    // host time from scriptMark to the machine's end
    std::string problem;         // for Failed: what went wrong, with qemu's own messages
};

// Runs one machine until it ends; scratch is a folder for its socket, report and logs.
MachineRun runMachine(const MachineStart& start, const std::string& scratch);

// The first host tool of tools (command, Debian package) that is not installed, as "X is not
// installed (apt-get install Y)", or an empty string.
std::string missingHostTool(const std::vector<std::pair<std::string, std::string>>& tools);

// "'text'", for a shell.
std::string shellQuoted(const std::string& text);

// A machine's ext4 disk image, seen from the host with e2fsprogs.
class DiskImage {
  public:
    DiskImage(std::string image, std::string scratch)
        : image_(std::move(image)), scratch_(std::move(scratch)) {}

    const std::string& path() const { return image_; }
    // e2fsck -fy, as the machine's next boot would: replays the journal after a power cut and
    // repairs what it must. Exit status 0 or 1: the file system is sound.
    RunResult check() const;
    // Whether the file system was left mounted, so that its journal must be replayed.
    bool needsRecovery() const;
    // A file, or nothing when it is not there. After a power cut, read after check().
    std::optional<std::string> readFile(const std::string& path) const;
    // The names in a folder, sorted, without . and ..
    std::vector<std::string> listFolder(const std::string& path) const;
    // Puts the host's file local at path, replacing what is there, with the given mode;
    // the folder must exist. False when debugfs could not.
    bool writeFile(const std::string& local, const std::string& path, unsigned mode) const;
    // Removes a file, if it is there.
    void removeFile(const std::string& path) const;

  private:
    std::string image_;
    std::string scratch_;
};
