// ftpnames: rebuilds the name tables under /var/adm/ftp, where the name of id N sits in the
// 9-byte slot at offset 9 × N, from the user and group databases.
#include <stdint.h>
#include <unistd.h>

#include "account_walk.h"
#include "messages.h"
#include "replace_file.h"
#include "slot_table.h"
#include "standard_descriptors.h"

namespace {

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
// A database without a single entry failed too: a working system always has root, and the
// libcs report a missing file as a normal end.
bool rebuildTable(const char* path, const char* accountFile, AccountFile database) {
    if (!walkBegin(accountFile, database)) return false;
    // Ends the walk however the rebuild ends.
    struct WalkEnd {
        ~WalkEnd() { walkEnd(); }
    } walkEnds;
    FileReplacement file;
    if (replaceBegin(file, path, kTableMode) < 0) return false;

    SlotRun run;
    Next step;
    bool anyEntry = false;
    for (Entry entry; (step = walkNext(database, entry)) == Next::Entry;) {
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
    // Before any open: no table or lock file may take the number of a closed output.
    if (!openClosedStandardDescriptors()) return kExitUsersTable;

    // A file-size limit fails a table's write like a full disk, instead of killing the run.
    failWritesPastSizeLimit();

    // Users by user id; without them the groups table is left alone.
    if (!rebuildTable(kUsersTable, kUsersFile, AccountFile::Users)) return kExitUsersTable;

    // Groups by group id.
    if (!rebuildTable(kGroupsTable, kGroupsFile, AccountFile::Groups)) return kExitGroupsTable;

    return kExitOk;
}
