// A Debian system with real systemd, for the package tests: Debian 12 (bookworm, amd64) as
// tools/make-debian-guest.sh makes it, booted by qemu-system-x86_64 with its root on a virtio
// disk. Its second serial port, which a test-only udev rule names /dev/ttyTS0, is the
// controller's line, with the controller emulator (avr-emu --line) at the far end; a sleep
// request that the controller accepts kills the machine, as the board losing power.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "qemu_machine.h"

struct GuestPieces {
    std::string dir;      // tools/make-debian-guest.sh's folder: root.img, vmlinuz, initrd.img
    std::string package;  // the project's Debian package, put at /root/duskctl.deb
    std::vector<std::string> controller;  // the command that starts avr-emu
};

// What is missing to boot the guest from these pieces and how to get it; empty when nothing is.
std::string missingGuestPiece(const GuestPieces& pieces);

// One boot: once the system is up (after multi-user.target), root runs script with sh; then
// the guest powers off the ordinary way.
struct GuestBoot {
    std::string script;
    // avr-emu options, such as --status 258; none: the machine has no controller line at all.
    std::optional<std::vector<std::string>> controller;
    int timeoutSeconds = 600;  // from qemu's start to the machine's end
};

enum class GuestEnd {
    ScriptDone,  // the script ran and the guest powered off by itself
    ShutDown,    // the guest shut down by itself before the script was done, as the script asked
    PoweredOff,  // the controller accepted a sleep request and the power went
    Failed,      // anything else; see problem
};

struct GuestRun {
    GuestEnd end = GuestEnd::Failed;
    int status = -1;           // the script's exit status, when it was done
    std::string log;           // its output, when it was done
    std::string report;        // the controller's report
    double bootSeconds = 0;    // host time from qemu's start to the script's start
    double scriptSeconds = 0;  // host time from the script's start to the machine's end
    std::string problem;
};

// One guest and its disk, a copy of the made image with the package on it. Each boot starts
// from the disk as the last one left it.
class DebianGuest {
  public:
    explicit DebianGuest(const GuestPieces& pieces);
    DebianGuest(const DebianGuest&) = delete;
    DebianGuest& operator=(const DebianGuest&) = delete;

    GuestRun boot(const GuestBoot& boot);
    // The guest's root file system, to read after a boot.
    const DiskImage& disk() const { return disk_; }

  private:
    GuestPieces pieces_;
    ScratchDir scratch_;
    DiskImage disk_;
    std::string problem_;  // why the disk could not be made ready
};
