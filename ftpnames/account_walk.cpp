#include "account_walk.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#ifdef __UCLIBC__

namespace {

// uClibc-ng reads each line into the caller's buffer and silently skips one that does not fit
// (its own getpwent and getgrent use 256 bytes) or that a NUL byte cuts short. So the walk reads
// the account file itself, through the same reader, into a buffer of its own, after checking
// every line of that same open file: a file renamed over it meanwhile changes nothing here.
alignas(char*) char lineBuffer[kReaderBuffer];
FILE* accounts = nullptr;

bool allLinesFit(AccountFile file) {
    LineFitCheck check{file, sizeof lineBuffer};
    for (size_t got; (got = fread(lineBuffer, 1, sizeof lineBuffer, accounts)) > 0;)
        lineFitFeed(check, lineBuffer, got);
    if (ferror(accounts) || !lineFitEnd(check)) return false;
    rewind(accounts);
    return true;
}

}  // namespace

bool walkBegin(const char* accountFile, AccountFile file) {
    accounts = fopen(accountFile, "r");
    if (!accounts) return false;
    struct stat info;
    if (fstat(fileno(accounts), &info) != 0 || info.st_size == 0 || !allLinesFit(file)) {
        walkEnd();
        return false;
    }
    return true;
}

// The reader returns 0 with an entry, ENOENT at the end of the file, anything else (ERANGE
// after a read error) when it failed.
Next walkNext(AccountFile file, Entry& entry) {
    int error;
    if (file == AccountFile::Users) {
        passwd user, *found = nullptr;
        error = fgetpwent_r(accounts, &user, lineBuffer, sizeof lineBuffer, &found);
        if (found) entry = {user.pw_uid, user.pw_name};
    } else {
        group grp, *found = nullptr;
        error = fgetgrent_r(accounts, &grp, lineBuffer, sizeof lineBuffer, &found);
        if (found) entry = {grp.gr_gid, grp.gr_name};
    }
    if (error == 0) return Next::Entry;
    return error == ENOENT ? Next::End : Next::Failed;
}

void walkEnd() {
    if (accounts) fclose(accounts);
    accounts = nullptr;
}

#else

#ifndef __GLIBC__
namespace {

// musl's getpwent and getgrent read the file themselves and, like uClibc-ng's reader, skip a
// line a NUL byte cuts short without a word, where glibc reads its entry: such a file fails.
bool holdsNulByte(const char* accountFile) {
    FILE* accounts = fopen(accountFile, "re");
    if (!accounts) return false;  // the walk reports a file it cannot read
    static char chunk[4096];
    bool found = false;
    for (size_t got; !found && (got = fread(chunk, 1, sizeof chunk, accounts)) > 0;)
        found = memchr(chunk, '\0', got) != nullptr;
    fclose(accounts);
    return found;
}

}  // namespace
#endif

bool walkBegin(const char* accountFile, AccountFile) {
    struct stat accounts;
    if (stat(accountFile, &accounts) != 0 || accounts.st_size == 0) return false;
#ifndef __GLIBC__
    if (holdsNulByte(accountFile)) return false;
#endif
    return true;
}

// The databases return no entry both at their end and when they fail part-way (out of memory,
// an unreachable directory service, an I/O error); only errno tells the two apart. A normal end
// leaves it 0, also past a configured module that is not installed; glibc's directory modules
// (ldap through nslcd, sss) report a service that is down, or a walk cut short, as ENOENT.
// The databases come in enumeration order; a duplicate id later on overwrites the earlier name.
Next walkNext(AccountFile file, Entry& entry) {
    errno = 0;
    if (file == AccountFile::Users) {
        if (const passwd* user = getpwent()) {
            entry = {user->pw_uid, user->pw_name};
            return Next::Entry;
        }
    } else if (const group* grp = getgrent()) {
        entry = {grp->gr_gid, grp->gr_name};
        return Next::Entry;
    }
    return errno == 0 ? Next::End : Next::Failed;
}

void walkEnd() {}

#endif
