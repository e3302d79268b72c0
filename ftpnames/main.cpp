// ftpnames: rebuilds the name tables under /var/adm/ftp, where the name of id N sits in the
// 9-byte slot at offset 9 × N, from the user and group databases.
#include <grp.h>
#include <pwd.h>
#include <stdint.h>
#include <unistd.h>

#include "messages.h"
#include "replace_file.h"
#include "slot_table.h"

namespace {

struct Entry {
    uint32_t id;
    const char* name;
};

// The databases in enumeration order; a duplicate id later on overwrites the earlier name.
bool nextUser(Entry& entry) {
    const passwd* user = getpwent();
    if (!user) return false;
    entry = {user->pw_uid, user->pw_name};
    return true;
}

bool nextGroup(Entry& entry) {
    const group* grp = getgrent();
    if (!grp) return false;
    entry = {grp->gr_gid, grp->gr_name};
    return true;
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
// power cut leaves either the old table or the new one. False leaves the old table in place.
bool rebuildTable(const char* path, bool (*next)(Entry&)) {
    FileReplacement file;
    if (replaceBegin(file, path, kTableMode) < 0) return false;

    SlotRun run;
    for (Entry entry; next(entry);) {
        const int64_t offset = slotOffset(entry.id);
        if (offset == kNoSlot) continue;  // past the largest offset: left out, nothing in its place
        // A slot the open run cannot take sends that run out first.
        if (!runAccepts(run, offset) && !writeRun(file.fd, run)) {
            replaceAbandon(file);
            return false;
        }
        runPut(run, offset, entry.name);
    }
    if (!writeRun(file.fd, run)) {
        replaceAbandon(file);
        return false;
    }
    return replaceCommit(file) == 0;
}

}  // namespace

int main() {
    // Users by user id; without them the groups table is left alone.
    if (!rebuildTable(kUsersTable, nextUser)) return kExitUsersTable;

    // Groups by group id.
    if (!rebuildTable(kGroupsTable, nextGroup)) return kExitGroupsTable;

    return kExitOk;
}
