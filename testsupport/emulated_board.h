// The whole board emulated, for tests: qemu-system-arm runs a vexpress-a9 machine with Debian's
// armmp kernel. Its root file system is an initramfs of busybox, the armhf glibc runtime and
// the installed programs; /var and the account files live on an ext4 disk (virtio-blk, mounted
// with commit=1 and noauto_da_alloc); its second UART is /dev/ttyTS0, with the controller
// emulator (avr-emu --line) at the far end. A sleep request that the controller accepts kills
// the machine at once, as the board losing power; a test can cut the power itself at a moment
// it picks.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "qemu_machine.h"

// How the board starts.
enum class BoardInit {
    // The fixture's own start runs the script: the root in memory, the disk's /var and account
    // files mounted over it.
    Script,
    // As a Buildroot image boots: the disk is the root file system, PID 1 is BusyBox init with
    // the disk's /etc/inittab (rcS, the start scripts, then the script; rcK, swapoff -a,
    // umount -a -r at the shutdown). BoardPieces::programs is then the whole root as installed,
    // inittab included; after the script the board powers off the ordinary way.
    BusyBox,
    // The same with sysvinit as PID 1 (as Buildroot builds it, from BoardPieces::fetched's
    // sysvinit/), the root's inittab being sysvinit's: the script once runlevel 3's rcS is
    // done, runlevel 0 or 6 (rcK, swapoff -a, umount -a -r) at the shutdown.
    Sysvinit,
};

// Where the pieces of the board come from.
struct BoardPieces {
    // tools/fetch-board.sh's folder: kernel/ and busybox/ unpacked there, sysvinit/ built
    std::string fetched;
    std::string glibc;     // the armhf glibc runtime: ld-linux-armhf.so.3, libc.so.6, ...
    std::string programs;  // a root the programs were installed into (DESTDIR=... cmake --install)
    std::vector<std::string> controller;  // the command that starts avr-emu
};

// What is missing to boot a board from these pieces with this init and how to get it; empty
// when nothing is.
std::string missingBoardPiece(const BoardPieces& pieces, BoardInit init = BoardInit::Script);

// One boot: the guest runs script with sh once the disk is mounted, then shuts down cleanly.
// The script's standard input is empty; its output goes to the console. Files it leaves in
// /out (a folder in the board's memory) come back in BoardRun::outputs.
struct BoardBoot {
    std::string script;
    std::vector<std::string> controller;  // avr-emu options, such as --status 258 or --silent
    double cutAfterSeconds = -1;          // power cut this long after the script starts; < 0: none
    std::string cutAfterLine = "";        // ... or after the script prints this line, if set
    int timeoutSeconds = 300;             // from qemu's start to the machine's end
    // Requests the disk serves a second, as slow as a board's flash card; 0: as the host's.
    int diskRequestsPerSecond = 0;
};

enum class BoardEnd {
    ScriptDone,  // the script finished and the board shut down cleanly
    PoweredOff,  // the controller accepted a sleep request and the power went
    Cut,         // the test cut the power
    Failed,      // anything else: a panic, a timeout, a piece that did not start; see problem
};

struct BoardRun {
    BoardEnd end = BoardEnd::Failed;
    int status = -1;      // the script's exit status, when it finished
    std::string console;  // what the script wrote to the console up to its end or the power's
    std::map<std::string, std::string> outputs;  // /out/NAME by NAME, when the script finished
    std::string report;                          // the controller's report
    double bootSeconds = 0;    // host time from qemu's start to the script's start
    double scriptSeconds = 0;  // host time from the script's start to its end or the power's
    std::string problem;       // for Failed: what went wrong, with qemu's own messages
};

// One board and its disk. Each boot starts from the disk as the last one left it.
class EmulatedBoard {
  public:
    explicit EmulatedBoard(const BoardPieces& pieces, BoardInit init = BoardInit::Script);
    EmulatedBoard(const EmulatedBoard&) = delete;
    EmulatedBoard& operator=(const EmulatedBoard&) = delete;

    // Puts a file on the disk before the first boot. Paths are the disk's: its /var is the
    // board's /var, its /etc/passwd, /etc/group and /etc/nsswitch.conf are the board's, and
    // its root is at /disk on the board (with BusyBox init or sysvinit, the board's root).
    // Until set, the account files hold root alone.
    void putFile(const std::string& path, const std::string& contents);

    BoardRun boot(const BoardBoot& boot);

    // e2fsck -fy on the disk, as the board's next boot would: replays the journal after a
    // power cut and repairs what it must. Exit status 0 or 1: the file system is sound.
    RunResult checkDisk();
    // Whether the disk was left mounted read-write, so that its journal must be replayed.
    bool needsRecovery();
    // A file on the disk, or nothing when it is not there. Read after checkDisk() when the
    // power went: the journal is not replayed for it.
    std::optional<std::string> readFile(const std::string& path);
    // The names in a folder on the disk, sorted, without . and ..
    std::vector<std::string> listFolder(const std::string& path);

  private:
    void makeDisk();
    void putRoot();

    BoardPieces pieces_;
    BoardInit init_;
    std::string rootProblem_;  // what putRoot could not do
    ScratchDir scratch_;
    DiskImage disk_;
    bool diskMade_ = false;
};
