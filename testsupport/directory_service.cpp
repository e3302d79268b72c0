/*
 * Builds command lines for one helper script and reads back what a run left behind. The checks
 * return a reason as text, with an empty string meaning the tests can go ahead. loadDirectory has
 * to fill db before runWithDirectory serves it, and readKillReport then looks in the same scratch
 * folder that the run was given.
 */
#include "directory_service.h"

#include <stdlib.h>
#include <unistd.h>

#include <sstream>

namespace {

const std::string kScript = DUSK_DIRECTORY_SERVICE;

// An empty variable counts as unset; with only HOME=/home/ci set, the result is
// /home/ci/.cache/dusk-sssd.
std::string sssdRoot() {
    const char* root = getenv("DUSK_SSSD_ROOT");
    if (root && *root) return root;
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : "/root") + "/.cache/dusk-sssd";
}

}  // namespace

std::string directoryProblem() {
    if (geteuid() != 0) return "run as root to make the namespaces and start the daemons";
    for (const char* tool : {"/usr/sbin/slapd", "/usr/sbin/slapadd", "/usr/bin/ldapsearch",
                             "/usr/sbin/nslcd", "/usr/bin/unshare", "/usr/sbin/ip"}) {
        if (access(tool, X_OK) != 0) {
            return std::string(tool) + " is missing: install slapd, ldap-utils, nslcd, "
                   "libnss-ldapd, util-linux and iproute2 (.ci/directory.sh does it)";
        }
    }
    // The fixed path spares starting a shell; the pattern finds the library under another
    // architecture's folder, and ls fails when nothing matches.
    if (!fileExists("/usr/lib/x86_64-linux-gnu/libnss_ldap.so.2") &&
        runProgram({"sh", "-c", "ls /usr/lib/*/libnss_ldap.so.2"}).status != 0) {
        return "libnss_ldap.so.2 is missing: install libnss-ldapd";
    }
    return "";
}

std::string sssdProblem() {
    if (!fileExists(sssdRoot() + "/usr/sbin/sssd")) {
        return "no sssd unpacked in " + sssdRoot() + ": run tools/unpack-sssd.sh " + sssdRoot();
    }
    return "";
}

std::string loadDirectory(const std::string& db, int users, int groups) {
    const RunResult load = runProgram(
        {kScript, "load", db, std::to_string(users), std::to_string(groups)}, 600);
    return load.status == 0 ? "" : "loading the directory failed: " + load.err + load.out;
}

RunResult runWithDirectory(const std::string& db, const std::string& scratch,
                           const DirectorySetup& setup, const std::vector<std::string>& command,
                           int timeoutSec) {
    std::vector<std::string> argv = {kScript, "run", db, scratch,
                                     "--passwd", setup.passwdSources,
                                     "--group", setup.groupSources};
    if (!setup.slapd) argv.push_back("--no-slapd");
    if (!setup.nslcd) argv.push_back("--no-nslcd");
    if (setup.sssd) argv.push_back("--sssd");
    // A source list naming sss needs the root even with the daemon off: "files sss" with sssd
    // false still passes it.
    if (setup.sssd || setup.passwdSources.find("sss") != std::string::npos ||
        setup.groupSources.find("sss") != std::string::npos) {
        argv.insert(argv.end(), {"--sssd-root", sssdRoot()});
    }
    if (!setup.killPartWay.empty()) argv.insert(argv.end(), {"--kill", setup.killPartWay});
    if (setup.stallSlapd) argv.push_back("--stop");
    // Ends the script's own options, so that command may have options of its own.
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    return runProgram(argv, timeoutSec);
}

bool readKillReport(const std::string& scratch, KillReport& report) {
    if (!fileExists(scratch + "/kill-report")) return false;
    std::istringstream words(readFile(scratch + "/kill-report"));
    std::string word;
    while (words >> word) {
        // The prefix is 10 characters long, so temp_size=4096 gives 4096.
        if (word.rfind("temp_size=", 0) == 0) report.tempSize = atoll(word.c_str() + 10);
        if (word == "alive=yes") report.commandAlive = true;
    }
    // The size stays at its initial -1 when the report lacks one, so pass a fresh KillReport for
    // each run.
    return report.tempSize >= 0;
}
