// A real directory service (slapd, with nslcd or sssd in front) around one command, in a private
// mount, network and PID namespace: directory-service.sh beside this file does the work.
#pragma once

#include <string>
#include <vector>

#include "process.h"

// The first directory user's uid and group's gid; user i is u%07d, group i is g%07d, and
// user i's group is group i modulo the number of groups.
inline constexpr unsigned kFirstDirectoryUid = 100000;
inline constexpr unsigned kFirstDirectoryGid = 200000;

// Which daemons run, what nsswitch.conf says, and what happens to a daemon during the command.
struct DirectorySetup {
    std::string passwdSources = "files ldap";
    std::string groupSources = "files ldap";
    bool slapd = true;
    bool nslcd = true;
    bool sssd = false;
    std::string killPartWay;  // "slapd", "nslcd" or "sssd": killed once directory slots are written
    bool stallSlapd = false;  // slapd stopped (SIGSTOP) before the command starts
};

// Why the directory tests cannot run here (not root, slapd, nslcd or unshare missing), or "".
std::string directoryProblem();
// Why sssd cannot run here (its unpacked packages missing: tools/unpack-sssd.sh), or "".
std::string sssdProblem();

// Makes the directory database in folder db, with users and groups; "" or what went wrong.
std::string loadDirectory(const std::string& db, int users, int groups);

// Runs command with the directory db, the scratch folder's etc/passwd, etc/group and var/ (so
// /var/adm/ftp is scratch/var/adm/ftp) in place. scratch must not lie under /var.
RunResult runWithDirectory(const std::string& db, const std::string& scratch,
                           const DirectorySetup& setup, const std::vector<std::string>& command,
                           int timeoutSec = 300);

// After a run with killPartWay: the temporary users table's size when the kill was sent, and
// whether the command was still running just after it; false when there is no report.
struct KillReport {
    long long tempSize = -1;
    bool commandAlive = false;
};
bool readKillReport(const std::string& scratch, KillReport& report);
