#include "emulated_board.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace {

// The modules the board's start loads, with what they depend on loaded before them. ext4 and
// jbd2 ask the crypto layer for "crc32c" at mount time, by an alias that only modprobe's
// tables resolve, so its provider is named here.
const char* const kDiskModules[] = {"virtio_mmio", "virtio_blk", "crc32c_generic", "ext4"};

// The glibc runtime the programs may need. Nothing of the compiler's runtime (libstdc++,
// libgcc_s) is on the board: the programs must run without it.
const char* const kGlibcRuntime[] = {"ld-linux-armhf.so.3", "libc.so.6",         "libm.so.6",
                                     "libresolv.so.2",      "libnss_files.so.2", "libnss_dns.so.2",
                                     "libpthread.so.0",     "libdl.so.2",        "librt.so.1"};

const std::vector<std::pair<std::string, std::string>> kHostTools = {
    {"qemu-system-arm", "qemu-system-arm"},
    {"mkfs.ext4", "e2fsprogs"},
    {"e2fsck", "e2fsprogs"},
    {"debugfs", "e2fsprogs"},
    {"cpio", "cpio"},
};

constexpr const char* kDiskSize = "64M";
// The console is UART0; only a panic is printed there besides the script's output. The start
// skips what costs seconds under emulation and nothing on the board needs: the jitter entropy
// source, the built-in certificates (modules then load unverified) and the crypto self-tests.
constexpr const char* kKernelCommandLine =
    "console=ttyAMA0 quiet loglevel=1 rdinit=/init panic=-1 "
    "initcall_blacklist=jent_mod_init,load_system_certificate_list cryptomgr.notests";

// The board's start, in the initramfs: file systems, the disk's modules, the controller's line.
// Lines starting with @@board tell the fixture where it is.
const std::string kStart = R"init(#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox --install -s /bin
fail() { echo "@@board failed: $*"; poweroff -f; }
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in $(cat /modules/order); do
    insmod /modules/$module.ko || fail "insmod $module"
done
mknod /dev/ttyTS0 c 204 65 || fail "mknod /dev/ttyTS0"
)init";

// The test's script, its exit status and the files it left in /out, told on the console.
const std::string kRunScript = R"run(echo "@@board script"
sh "$script" </dev/null
status=$?
echo
echo "@@board status $status"
for file in /out/*; do
    [ -f "$file" ] || continue
    echo "@@board file ${file#/out/}"
    xxd -p "$file"
    echo "@@board file-end"
done
)run";

// The disk goes without ext4's flush of a file renamed over another (noauto_da_alloc), as
// boards' file systems have none: a file is on the disk after a power cut only if its writer
// synced it.

// Then, with the fixture's own init: the disk under /var and the account files; the script,
// a clean shutdown.
const std::string kScriptInit = R"init(mount -t tmpfs tmpfs /tmp
mount -t ext4 -o commit=1,noauto_da_alloc /dev/vda /disk || fail "mount /dev/vda"
mount --bind /disk/var /var || fail "bind /var"
for file in passwd group nsswitch.conf; do
    mount --bind /disk/etc/$file /etc/$file || fail "bind /etc/$file"
done
script=/script
)init" + kRunScript + R"init(sync
umount -a -t ext4
grep -q ' ext4 ' /proc/mounts && fail "the disk is still mounted: $(grep ' ext4 ' /proc/mounts)"
echo "@@board end"
poweroff -f
)init";

// Or, with BusyBox init or sysvinit: the disk becomes the root, with busybox's links made on
// the first boot (beside sysvinit's programs, which they leave alone), the script in
// /etc/board, and /dev (with the line) moved along. The disk's inittab then runs /etc/board/run
// once the start scripts are done.
const std::string kBusyBoxInit = R"init(mount -t ext4 -o commit=1,noauto_da_alloc /dev/vda /disk || fail "mount /dev/vda"
cp /script /disk/etc/board/script || fail "cp /script"
[ -e /disk/bin/sh ] || chroot /disk /bin/busybox --install -s || fail "busybox --install"
umount /sys /proc
mount --move /dev /disk/dev || fail "mount --move /dev"
exec switch_root /disk /sbin/init
)init";

// The test's part under BusyBox init: the script, then an ordinary power-off (which a script
// that shut down itself has begun already); and the inittab lines that start it, in place of
// a getty, and that mark the shutdown's end. The power-off by its path: the board's busybox
// shell runs its own applets before PATH's programs, and its poweroff only signals PID 1,
// which sysvinit ignores.
const std::string kBusyBoxRun =
    "#!/bin/sh\nrm -rf /out/*\nscript=/etc/board/script\n" + kRunScript + "/sbin/poweroff\n";
const char* const kBusyBoxInittabLines =
    "\n# The test's own lines.\n::once:/etc/board/run\n::shutdown:/bin/echo @@board end\n";
// Under sysvinit: the script once rcS is done in the default runlevel, and the shutdown's end
// marked just before the line that halts.
const char* const kSysvinitRunLine = "\n# The test's own line.\nbrd0:3:once:/etc/board/run\n";
const char* const kSysvinitEndLine = "brd9:06:wait:/bin/echo @@board end\n";
const char* const kSysvinitHaltLine = "hlt0:0:wait:";

RunResult shell(const std::string& script) {
    return runProgram({"sh", "-c", script});
}

// The unpacked kernel package: its image, the machine's device tree and its modules.
struct Kernel {
    std::string image, dtb, modules;
};

std::optional<Kernel> findKernel(const std::string& fetched) {
    std::error_code error;
    std::string newest;
    for (const auto& entry : fs::directory_iterator(fetched + "/kernel/boot", error)) {
        const std::string name = entry.path().filename();
        if (name.rfind("vmlinuz-", 0) == 0) newest = std::max(newest, name.substr(8));
    }
    if (newest.empty()) return std::nullopt;
    const std::string root = fetched + "/kernel";
    Kernel kernel{root + "/boot/vmlinuz-" + newest,
                  root + "/usr/lib/linux-image-" + newest + "/vexpress-v2p-ca9.dtb",
                  root + "/lib/modules/" + newest};
    if (!fs::exists(kernel.dtb) || !fs::is_directory(kernel.modules)) return std::nullopt;
    return kernel;
}

// "ext4" from ".../ext4.ko.xz"; module names use _ where files may use -.
std::string moduleName(const fs::path& file) {
    std::string name = file.filename();
    name = name.substr(0, name.find(".ko"));
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// A module file's contents, decompressed as the kernel package ships it.
std::optional<std::string> moduleContents(const std::string& path) {
    const struct {
        const char* suffix;
        const char* tool;
    } packers[] = {{".xz", "xz"}, {".zst", "zstd"}, {".gz", "gzip"}};
    for (const auto& packer : packers) {
        if (!path.ends_with(packer.suffix)) continue;
        RunResult unpacked = runProgram({packer.tool, "-dc", path});
        if (unpacked.status != 0) return std::nullopt;
        return std::move(unpacked.out);
    }
    return readFile(path);
}

// The modules a module needs loaded first: its depends= entry in .modinfo.
std::vector<std::string> moduleDepends(const std::string& contents) {
    static const std::string key = std::string("\0depends=", 9);
    const size_t at = contents.find(key);
    if (at == std::string::npos) return {};
    const size_t from = at + key.size();
    const std::string list = contents.substr(from, contents.find('\0', from) - from);
    std::vector<std::string> names;
    for (size_t start = 0; start < list.size();) {
        const size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) names.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

// Lays the disk's modules out in folder, decompressed, with the order to load them in the
// file order. Returns what went wrong, or an empty string.
std::string stageModules(const Kernel& kernel, const std::string& folder) {
    std::map<std::string, std::string> files;  // by module name
    for (const auto& entry : fs::recursive_directory_iterator(kernel.modules + "/kernel"))
        if (entry.is_regular_file()) files[moduleName(entry.path())] = entry.path();
    std::set<std::string> builtin;
    for (const std::string& line : splitWords(readFile(kernel.modules + "/modules.builtin")))
        builtin.insert(moduleName(line));

    std::vector<std::string> order;
    std::set<std::string> seen;
    std::string problem;
    std::function<void(const std::string&)> load = [&](const std::string& name) {
        if (!problem.empty() || !seen.insert(name).second || builtin.count(name)) return;
        const auto file = files.find(name);
        if (file == files.end()) {
            problem = "the kernel in " + kernel.modules + " has no module " + name;
            return;
        }
        const std::optional<std::string> contents = moduleContents(file->second);
        if (!contents) {
            problem = "cannot decompress " + file->second;
            return;
        }
        for (const std::string& dependency : moduleDepends(*contents)) load(dependency);
        writeFile(folder + "/" + name + ".ko", *contents);
        order.push_back(name);
    };
    for (const char* name : kDiskModules) load(name);
    std::string list;
    for (const std::string& name : order) list += name + "\n";
    writeFile(folder + "/order", list);
    return problem;
}

// A newc cpio archive of everything in folder, owned by root.
std::string packCpio(const std::string& folder, const std::string& archive) {
    const RunResult packed =
        shell("cd " + shellQuoted(folder) + " && find . | cpio -o -H newc -R 0:0 " + "--quiet > " +
              shellQuoted(archive));
    return packed.status == 0 ? std::string() : "cpio failed: " + packed.err;
}

// The part of the initramfs that every boot shares, built once per process.
struct BaseInitramfs {
    std::string archive;
    std::string problem;
};

const BaseInitramfs& baseInitramfs(const BoardPieces& pieces, BoardInit init) {
    static ScratchDir scratch;
    static std::map<std::string, BaseInitramfs> built;
    const std::string key = pieces.fetched + "\n" + pieces.glibc + "\n" + pieces.programs + "\n" +
                            std::to_string(static_cast<int>(init));
    const auto known = built.find(key);
    if (known != built.end()) return known->second;

    BaseInitramfs& base = built[key];
    const std::string root = scratch / ("root" + std::to_string(built.size()));
    base.archive = root + ".cpio";
    const auto problem = [&]() -> std::string {
        const std::optional<Kernel> kernel = findKernel(pieces.fetched);
        if (!kernel) return "no kernel in " + pieces.fetched;
        std::error_code error;
        for (const char* dir :
             {"bin", "lib", "modules", "proc", "sys", "dev", "tmp", "out", "disk", "var", "etc"})
            fs::create_directories(root + "/" + dir, error);
        fs::copy_file(pieces.fetched + "/busybox/bin/busybox", root + "/bin/busybox", error);
        if (error) return "cannot copy busybox: " + error.message();
        for (const char* library : kGlibcRuntime) {
            const std::string from = pieces.glibc + "/" + library;
            if (fs::exists(from)) fs::copy_file(from, root + "/lib/" + library, error);
        }
        if (error || !fs::exists(root + "/lib/libc.so.6"))
            return "no glibc runtime in " + pieces.glibc;
        if (init == BoardInit::Script) {
            fs::copy(pieces.programs, root, fs::copy_options::recursive, error);
            if (error)
                return "cannot copy the programs from " + pieces.programs + ": " + error.message();
        }
        for (const char* file : {"passwd", "group", "nsswitch.conf"})
            writeFile(root + "/etc/" + file, "");  // places for the disk's files
        writeFile(root + "/init", kStart + (init == BoardInit::Script ? kScriptInit : kBusyBoxInit));
        fs::permissions(root + "/init", fs::perms(0755), error);
        std::string failed = stageModules(*kernel, root + "/modules");
        return failed.empty() ? packCpio(root, base.archive) : failed;
    }();
    base.problem = problem;
    return base;
}

std::string fromHex(const std::string& hex) {
    std::string bytes;
    int high = -1;
    for (const char c : hex) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) continue;
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    return bytes;
}

// Takes the script's console output, exit status and files from what the console showed.
void readConsole(const std::string& console, BoardRun& run) {
    const std::string start = "@@board script\n";
    const size_t begin = console.find(start);
    if (begin == std::string::npos) return;
    const std::string output = console.substr(begin + start.size());
    const std::string statusMark = "\n@@board status ";  // after the line feed the start adds
    const size_t statusAt = output.find(statusMark);
    run.console = output.substr(0, statusAt);
    if (statusAt == std::string::npos) return;
    run.status = atoi(output.c_str() + statusAt + statusMark.size());
    const std::string fileMark = "\n@@board file ", fileEnd = "\n@@board file-end\n";
    for (size_t at = output.find(fileMark, statusAt); at != std::string::npos;
         at = output.find(fileMark, at + 1)) {
        const size_t nameFrom = at + fileMark.size();
        const size_t nameEnd = output.find('\n', nameFrom);
        const size_t end = output.find(fileEnd, nameEnd);
        if (nameEnd == std::string::npos || end == std::string::npos) break;
        run.outputs[output.substr(nameFrom, nameEnd - nameFrom)] =
            fromHex(output.substr(nameEnd, end - nameEnd));
    }
}

}  // namespace

std::string missingBoardPiece(const BoardPieces& pieces, BoardInit init) {
    if (std::string missing = missingHostTool(kHostTools); !missing.empty()) return missing;
    const std::string fetch = "run tools/fetch-board.sh " + pieces.fetched +
                              " (or point DUSK_BOARD_DIR at a folder it filled)";
    if (!findKernel(pieces.fetched))
        return "no armmp kernel unpacked in " + pieces.fetched + "/kernel: " + fetch;
    if (!fs::exists(pieces.fetched + "/busybox/bin/busybox"))
        return "no busybox-static unpacked in " + pieces.fetched + "/busybox: " + fetch;
    if (init == BoardInit::Sysvinit && !fs::exists(pieces.fetched + "/sysvinit/sbin/init"))
        return "no sysvinit built in " + pieces.fetched + "/sysvinit: " + fetch;
    if (!fs::exists(pieces.glibc + "/libc.so.6"))
        return "no armhf glibc runtime in " + pieces.glibc + " (apt-get install libc6-armhf-cross)";
    if (!fs::exists(pieces.programs))
        return "the programs are not installed in " + pieces.programs +
               " (ctest runs install_board_root first)";
    for (const auto& entry :
         fs::recursive_directory_iterator(findKernel(pieces.fetched)->modules + "/kernel"))
        if (entry.path().extension() == ".xz") {
            return missingHostTool({{"xz", "xz-utils"}});
        }
    return {};
}

EmulatedBoard::EmulatedBoard(const BoardPieces& pieces, BoardInit init)
    : pieces_(pieces), init_(init), disk_(scratch_ / "disk.img", scratch_.path()) {
    if (init != BoardInit::Script) putRoot();
    putFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
    putFile("/etc/group", "root:x:0:\n");
    putFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
    fs::create_directories(scratch_ / "disk/var/lib");
}

// The whole root on the disk, for BusyBox init or sysvinit: busybox (and sysvinit), the glibc
// runtime, the installed root (Buildroot's skeleton and the programs), the places the start
// mounts on, and the test's part.
void EmulatedBoard::putRoot() {
    const fs::path disk = scratch_ / "disk";
    for (const char* dir : {"bin", "sbin", "usr/bin", "usr/sbin", "lib", "proc", "sys", "dev",
                            "tmp", "run", "out", "etc/board", "var"})
        fs::create_directories(disk / dir);
    std::error_code error;
    fs::copy(pieces_.programs, disk, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
             error);
    if (error) rootProblem_ = "cannot copy the root " + pieces_.programs + ": " + error.message();
    fs::copy_file(pieces_.fetched + "/busybox/bin/busybox", disk / "bin/busybox", error);
    if (error) rootProblem_ = "cannot copy busybox: " + error.message();
    for (const char* library : kGlibcRuntime) {
        const std::string from = pieces_.glibc + "/" + library;
        if (fs::exists(from)) fs::copy_file(from, disk / "lib" / library, error);
    }
    if (init_ == BoardInit::Sysvinit) {
        fs::copy(pieces_.fetched + "/sysvinit", disk,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                     fs::copy_options::overwrite_existing,
                 error);
        fs::remove(disk / "built");
        if (error) rootProblem_ = "cannot copy sysvinit: " + error.message();
    }
    if (!fs::exists(disk / "var/run")) fs::create_directory_symlink("../run", disk / "var/run");
    std::string inittab = ::readFile(disk / "etc/inittab");
    if (init_ == BoardInit::BusyBox) {
        inittab += kBusyBoxInittabLines;
    } else {
        const size_t halt = ("\n" + inittab).find(std::string("\n") + kSysvinitHaltLine);
        if (halt == std::string::npos)
            rootProblem_ = std::string("the root's inittab has no line ") + kSysvinitHaltLine;
        else
            inittab = inittab.substr(0, halt) + kSysvinitEndLine + inittab.substr(halt) +
                      kSysvinitRunLine;
    }
    writeFile(disk / "etc/inittab", inittab);
    writeFile(disk / "etc/board/run", kBusyBoxRun);
    fs::permissions(disk / "etc/board/run", fs::perms(0755));
}

void EmulatedBoard::putFile(const std::string& path, const std::string& contents) {
    if (diskMade_) {
        fprintf(stderr, "EmulatedBoard::putFile(%s) after the first boot\n", path.c_str());
        abort();
    }
    const fs::path file = scratch_ / ("disk" + path);
    fs::create_directories(file.parent_path());
    writeFile(file, contents);
}

void EmulatedBoard::makeDisk() {
    const RunResult made =
        runProgram({"mkfs.ext4", "-q", "-F", "-d", scratch_ / "disk", disk_.path(), kDiskSize});
    diskMade_ = made.status == 0;
    if (!diskMade_) fprintf(stderr, "mkfs.ext4 failed: %s%s\n", made.out.c_str(), made.err.c_str());
}

BoardRun EmulatedBoard::boot(const BoardBoot& boot) {
    BoardRun run;
    const BaseInitramfs& base = baseInitramfs(pieces_, init_);
    if (!base.problem.empty() || !rootProblem_.empty()) {
        run.problem = base.problem + rootProblem_;
        return run;
    }
    if (!diskMade_) makeDisk();
    if (!diskMade_) {
        run.problem = "cannot make the disk image";
        return run;
    }

    // This boot's script, in a second archive after the shared one.
    const std::string bootRoot = scratch_ / "boot", initrd = scratch_ / "initrd.cpio";
    fs::remove_all(bootRoot);
    fs::create_directories(bootRoot);
    writeFile(bootRoot + "/script", boot.script);
    const std::string packed = packCpio(bootRoot, scratch_ / "script.cpio");
    if (!packed.empty()) {
        run.problem = packed;
        return run;
    }
    writeFile(initrd, ::readFile(base.archive) + ::readFile(scratch_ / "script.cpio"));

    const Kernel kernel = *findKernel(pieces_.fetched);
    // The disk's cache mode only spares the host's flushes: the guest's writes reach the image
    // file as the virtual disk completes them, and the host keeps them when the machine dies.
    std::string drive = "file=" + disk_.path() + ",if=none,format=raw,id=disk,cache=unsafe";
    if (boot.diskRequestsPerSecond > 0)
        drive += ",throttling.iops-total=" + std::to_string(boot.diskRequestsPerSecond);
    // clang-format off
    MachineStart start;
    start.qemu = {
        "qemu-system-arm", "-M", "vexpress-a9", "-m", "256",
        "-kernel", kernel.image, "-dtb", kernel.dtb, "-initrd", initrd,
        "-append", kKernelCommandLine,
        "-drive", drive,
        "-device", "virtio-blk-device,drive=disk",
        "-monitor", "none", "-nographic", "-no-reboot",
        "-audiodev", "none,id=silent", "-global", "pl041.audiodev=silent"};
    // clang-format on
    start.controller = pieces_.controller;
    start.controller.insert(start.controller.end(), boot.controller.begin(), boot.controller.end());
    start.scriptMark = "@@board script\r\n";
    start.cutAfterSeconds = boot.cutAfterSeconds;
    if (!boot.cutAfterLine.empty()) start.cutMark = boot.cutAfterLine + "\r\n";
    start.timeoutSeconds = boot.timeoutSeconds;
    const MachineRun machine = runMachine(start, scratch_.path());

    run.report = machine.report;
    run.bootSeconds = machine.bootSeconds;
    run.scriptSeconds = machine.scriptSeconds;
    readConsole(machine.console, run);
    switch (machine.end) {
        case MachineEnd::Cut:
            run.end = BoardEnd::Cut;
            break;
        case MachineEnd::PoweredOff:
            run.end = BoardEnd::PoweredOff;
            break;
        case MachineEnd::Stopped:
            if (machine.exitStatus == 0 &&
                machine.console.find("@@board end\n") != std::string::npos) {
                run.end = BoardEnd::ScriptDone;
                break;
            }
            run.problem =
                "the board stopped before its script and shutdown were done\n--- console\n" +
                machine.console;
            break;
        case MachineEnd::Failed:
            run.problem = machine.problem;
            break;
    }
    return run;
}

RunResult EmulatedBoard::checkDisk() {
    return disk_.check();
}

bool EmulatedBoard::needsRecovery() {
    return disk_.needsRecovery();
}

std::optional<std::string> EmulatedBoard::readFile(const std::string& path) {
    return disk_.readFile(path);
}

std::vector<std::string> EmulatedBoard::listFolder(const std::string& path) {
    return disk_.listFolder(path);
}
