// Every exit status and fixed path of ftpnames, each with when it happens. It prints nothing.
#pragma once

#include <sys/types.h>

// Both tables were rebuilt.
inline constexpr int kExitOk = 0;
// The users table could not be started, written (a full disk, a file-size limit), flushed or
// renamed into place, or the user database failed part-way through or gave no entry at all
// (missing, empty, unreadable); the table keeps its old contents and the groups table is not
// touched.
inline constexpr int kExitUsersTable = 1;
// The same for the groups table and the group database; the users table has been rebuilt by
// then.
inline constexpr int kExitGroupsTable = 2;

// The account files behind the databases: a missing or empty one fails its table.
inline constexpr const char* kUsersFile = "/etc/passwd";
inline constexpr const char* kGroupsFile = "/etc/group";
// The tables, in a folder that must already exist.
inline constexpr const char* kUsersTable = "/var/adm/ftp/users";
inline constexpr const char* kGroupsTable = "/var/adm/ftp/groups";
// Permission bits of a table created afresh, less the umask; an existing table keeps its own.
inline constexpr mode_t kTableMode = 0644;
