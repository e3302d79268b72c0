/*
 * Gives the calling process its own view of the file system, with a rebuilt /dev, another /var,
 * and chosen paths bound, covered by a tmpfs or made read-only. enterSandbox first enters a
 * private mount namespace, on which every later mount relies to stay off the host. Each step
 * returns an empty string or a message, and the first message stops the steps after it. Mounts
 * already made are then left in place, and the process stays in the namespace.
 */
#include "sandbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Reads errno, so it must be called before anything else can change it.
std::string failure(const std::string& what) { return what + ": " + strerror(errno); }

bool writeFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The kernel takes an id map in one write only, so a short write is a failure and is not
    // continued.
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// A bind needs something to land on: an empty file serves as the mount point for a device or a
// file.
bool touch(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::string bind(const std::string& source, const std::string& target, unsigned long flags = 0) {
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | flags, nullptr) != 0)
        return failure("cannot bind " + source + " over " + target);
    return {};
}

std::string enterNamespace() {
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0) return failure("cannot create a private mount namespace");
    } else {
        // Read before unshare, because inside the new user namespace they would give the overflow
        // id until the maps are written. For user 1000 the map is "0 1000 1": one id, 0 inside,
        // 1000 outside. An unprivileged process must deny setgroups before it may write gid_map.
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return failure(
                "cannot create a user and mount namespace (run as root, or allow unprivileged "
                "user namespaces)");
        // Map ourselves to root inside, which mounting needs.
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return failure("cannot map the user into its namespace");
    }
    // Nothing mounted here may leak back out.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failure("cannot make the mounts private");
    return {};
}

// A fresh /dev that holds everything the real one does, plus the given devices.
std::string replaceDev(const std::vector<std::pair<std::string, std::string>>& devices) {
    // The new /dev is built aside, since the real one must stay visible while its entries are
    // copied.
    char stage[] = "/tmp/sandbox-dev.XXXXXX";
    if (!mkdtemp(stage)) return failure("cannot create a folder for /dev");
    const std::string root = stage;
    std::string error;
    if (mount("tmpfs", stage, "tmpfs", MS_NOSUID, "mode=0755") != 0)
        error = failure("cannot mount a tmpfs for /dev");

    DIR* dev = error.empty() ? opendir("/dev") : nullptr;
    while (dev && error.empty()) {
        const dirent* entry = readdir(dev);
        if (!entry) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string from = "/dev/" + name, to = root + "/" + name;
        struct stat info;
        // An entry may vanish between readdir and lstat; it is passed over.
        if (lstat(from.c_str(), &info) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            char target[256];
            // readlink adds no terminating zero, so the string is built from the length. Links are
            // copied as links because a bind would follow them to their target.
            const ssize_t length = readlink(from.c_str(), target, sizeof target - 1);
            if (length > 0 && symlink(std::string(target, static_cast<size_t>(length)).c_str(),
                                      to.c_str()) != 0)
                error = failure("cannot copy " + from);
        } else if (S_ISDIR(info.st_mode)) {
            if (mkdir(to.c_str(), 0755) != 0) error = failure("cannot create " + to);
            // MS_REC brings along what is mounted inside the folder, or below it, such as a devpts
            // at /dev/pts.
            if (error.empty()) error = bind(from, to, MS_REC);
        } else {
            if (!touch(to)) error = failure("cannot create " + to);
            // A bind of the real node works where mknod would not: a user namespace may not create
            // device nodes.
            if (error.empty()) error = bind(from, to);
        }
    }
    if (dev) closedir(dev);

    for (const auto& [source, name] : devices) {
        if (!error.empty()) break;
        const std::string to = root + "/" + name;
        if (!touch(to)) error = failure("cannot create " + to);
        // Added after the copy, so a device whose name the real /dev also has covers that entry.
        if (error.empty()) error = bind(source, to);
    }
    // Moves the tmpfs with all the binds inside it in one step. The kernel refuses to move a mount
    // whose parent is shared, so enterNamespace must have made the mounts private.
    if (error.empty() && mount(stage, "/dev", nullptr, MS_MOVE, nullptr) != 0)
        error = failure("cannot move the new /dev in place");
    // Takes the half-built tree away so that rmdir finds an empty folder; after a successful move
    // the folder is already empty.
    if (!error.empty()) umount2(stage, MNT_DETACH);
    rmdir(stage);
    return error;
}

std::string mountTmpfs(const TmpfsMount& tmpfs) {
    const std::string options = "size=" + tmpfs.size + ",mode=0755";
    if (mount("tmpfs", tmpfs.target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return failure("cannot mount a tmpfs of " + tmpfs.size + " over " + tmpfs.target);
    return {};
}

// A bind of the path over itself, remounted read-only. The flags it already has are kept: a
// user namespace may not drop them.
std::string makeReadOnly(const std::string& path) {
    struct statvfs info;
    if (statvfs(path.c_str(), &info) != 0) return failure("cannot look at " + path);
    // With MS_BIND, a remount changes the flags of this one mount and not of the whole file
    // system. A plain bind ignores MS_RDONLY, which is why this takes two calls.
    unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY;
    const struct {
        unsigned long has, keep;
    } kept[] = {
        {ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},           {ST_NOEXEC, MS_NOEXEC},
        {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME},
    };
    for (const auto& flag : kept)
        if (info.f_flag & flag.has) flags |= flag.keep;
    std::string error = bind(path, path, MS_REC);
    if (error.empty() && mount(nullptr, path.c_str(), nullptr, flags, nullptr) != 0)
        error = failure("cannot make " + path + " read-only");
    return error;
}

}  // namespace

std::string enterSandbox(const Sandbox& sandbox) {
    std::string error = enterNamespace();
    if (error.empty() && !sandbox.devices.empty()) error = replaceDev(sandbox.devices);
    if (error.empty() && !sandbox.varDir.empty()) error = bind(sandbox.varDir, "/var", MS_REC);
    // Sources are looked up in the view built so far: one under /var names the replaced /var.
    for (const auto& [source, target] : sandbox.binds)
        if (error.empty()) error = bind(source, target);
    for (const TmpfsMount& tmpfs : sandbox.tmpfs)
        if (error.empty()) error = mountTmpfs(tmpfs);
    // Last, because a mount made later over the same path would cover the read-only one.
    for (const std::string& path : sandbox.readOnly)
        if (error.empty()) error = makeReadOnly(path);
    return error;
}
