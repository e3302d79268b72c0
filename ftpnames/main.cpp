// ftpnames: rebuilds the name tables under /var/adm/ftp, where the name of id N sits in the
// 9-byte slot at offset 9 × N, from the user and group databases.
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"
#include "replace_file.h"
#include "slot_table.h"

namespace {

struct Entry {
    uint32_t id;
    const char* name;
};

enum class Next { Entry, End, Failed };

// The databases return no entry both at their end and when they fail part-way (out of memory,
// an unreachable directory service, an I/O error); only errno tells the two apart. A normal end
// leaves it 0, also past a configured module that is not installed; glibc's directory modules
// (ldap through nslcd, sss) report a service that is down, or a walk cut short, as ENOENT.
Next endOrFailure() { return errno == 0 ? Next::End : Next::Failed; }

// The databases in enumeration order; a duplicate id later on overwrites the earlier name.
Next nextUser(Entry& entry) {
    errno = 0;
    const passwd* user = getpwent();
    if (!user) return endOrFailure();
    entry = {user->pw_uid, user->pw_name};
    return Next::Entry;
}

Next nextGroup(Entry& entry) {
    errno = 0;
    const group* grp = getgrent();
    if (!grp) return endOrFailure();
    entry = {grp->gr_gid, grp->gr_name};
    return Next::Entry;
}

// Writes the open run, if any, at its offset, resuming after short writes; false on an error.
bool writeRun(int fd, SlotRun& run) {
    if (run.length == 0) return true;
    for (int64_t done = 0; done < run.length;) {
        const ssize_t written = pwrite(fd, run.bytes + done, static_cast<size_t>(run.length - done),
                                       static_cast<off_t>(run.base + done));
        if (written <= 0) return false;
        done += written;
    }
    runWritten(run);
    return true;
}

// Builds the table in a fresh temporary file beside it and renames that over it, so that a
// power cut leaves either the old table or the new one. False leaves the old table in place,
// also when the database failed part-way: a short table must not pass for the whole one.
// A database without a single entry failed too: a working system always has root, and both
// libcs report a missing file as a normal end. So did one whose account file is missing or
// empty: a name service such as systemd's still lists records of its own, without root.
bool rebuildTable(const char* path, const char* accountFile, Next (*next)(Entry&)) {
    struct stat accounts;
    if (stat(accountFile, &accounts) != 0 || accounts.st_size == 0) return false;
    FileReplacement file;
    if (replaceBegin(file, path, kTableMode) < 0) return false;

    SlotRun run;
    Next step;
    bool anyEntry = false;
    for (Entry entry; (step = next(entry)) == Next::Entry;) {
        anyEntry = true;
        const int64_t offset = slotOffset(entry.id);
        if (offset == kNoSlot) continue;  // past the largest offset: left out, nothing in its place
        // A slot the open run cannot take sends that run out first.
        if (!runAccepts(run, offset) && !writeRun(file.fd, run)) {
            replaceAbandon(file);
            return false;
        }
        runPut(run, offset, entry.name);
    }
    if (step == Next::Failed || !anyEntry || !writeRun(file.fd, run)) {
        replaceAbandon(file);
        return false;
    }
    return replaceCommit(file) == 0;
}

}  // namespace

int main() {
    // A file-size limit fails a table's write like a full disk, instead of killing the run.
    failWritesPastSizeLimit();

    // Users by user id; without them the groups table is left alone.
    if (!rebuildTable(kUsersTable, kUsersFile, nextUser)) return kExitUsersTable;

    // Groups by group id.
    if (!rebuildTable(kGroupsTable, kGroupsFile, nextGroup)) return kExitGroupsTable;

    return kExitOk;
}
