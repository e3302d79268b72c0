/*
 * Starts child processes for the tests, gathers what they print and how they ended, and manages
 * scratch files. A captured run forks, polls both outputs until each has ended and only then reaps
 * the child; a plain start returns at once and leaves the reaping to waitProgram. Both paths hand
 * the child to execWith, and both get their status through exitStatusOf.
 */
#include "process.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#ifndef DUSK_LAUNCHER
// Cut at blanks by splitWords, so it may hold a command with options, but no single word in it can
// contain a blank.
#define DUSK_LAUNCHER ""
#endif

namespace {

// Runs argv in the calling (child) process with the given standard descriptors; never returns.
[[noreturn]] void execWith(const std::vector<std::string>& argv, int in, int out, int err) {
    // dup2 leaves close-on-exec off on the copy, so descriptors opened with O_CLOEXEC live on as
    // 0, 1 and 2 while their originals close at the exec.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent by fork. 127 is a
    // shell's status for a command that was not found.
    _exit(127);
}

}  // namespace

int exitStatusOf(int wstatus) {
    // An exit with 3 gives 3; a death by SIGKILL (9) gives 128 + 9 = 137.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

namespace {

// Runs argv with both outputs captured through pipes, or through sockets of records, where
// each read takes one write's record.
RunResult capture(const std::vector<std::string>& argv, int timeoutSec, bool byWrite) {
    RunResult result;
    int out[2], err[2];
    const auto makeEnds = [byWrite](int ends[2]) {
        return byWrite ? socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends)
                       : pipe2(ends, O_CLOEXEC);
    };
    if (makeEnds(out) != 0 || makeEnds(err) != 0) return result;
    const pid_t child = fork();
    if (child == 0) execWith(argv, open("/dev/null", O_RDONLY), out[1], err[1]);
    // While the parent held these write ends, its reads would never see the end of the output.
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    std::vector<std::string>* records[2] = {&result.outWrites, &result.errWrites};
    static char buffer[1 << 18];  // more than a socket buffer holds
    const time_t giveUp = time(nullptr) + timeoutSec;
    for (int open = 2; open > 0 && child > 0;) {
        // poll returns after a second at the latest, so the limit is checked even while the child
        // is silent. The loop goes on after the kill until both outputs end, and the status is
        // then 137.
        if (time(nullptr) > giveUp) kill(child, SIGKILL);
        if (poll(fds, 2, 1000) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
                if (byWrite) records[i]->emplace_back(buffer, static_cast<size_t>(got));
            } else {
                // End of output or a read error. poll skips a negative descriptor, so the other
                // output is still served.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    result.status = waitProgram(child);
    return result;
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, int timeoutSec) {
    return capture(argv, timeoutSec, false);
}

RunResult runProgramByWrite(const std::vector<std::string>& argv, int timeoutSec) {
    return capture(argv, timeoutSec, true);
}

std::vector<std::string> withDescriptorClosed(int fd, const std::vector<std::string>& argv) {
    // The word after the script becomes $0, so argv begins at $1. exec replaces the shell, which
    // makes the status the program's own.
    std::vector<std::string> command = {"sh", "-c", "exec \"$@\" " + std::to_string(fd) + ">&-",
                                        "sh"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

int startProgram(const std::vector<std::string>& argv) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int child = startProgramWith(argv, null, null, null);
    close(null);
    return child;
}

int startProgramWith(const std::vector<std::string>& argv, int in, int out, int err) {
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execWith(argv, in, out, err);
    }
    return child;
}

int waitProgram(int pid) {
    int wstatus = 0;
    // waitpid takes zero or a negative number as a group of children or any child, so a failed
    // start must not reach it.
    if (pid <= 0 || waitpid(pid, &wstatus, 0) != pid) return -1;
    return exitStatusOf(wstatus);
}

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::stringstream stream(text);
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

std::vector<std::string> launch(const std::string& path) {
    std::vector<std::string> argv = splitWords(DUSK_LAUNCHER);
    argv.push_back(path);
    return argv;
}

bool underEmulator() {
    return !splitWords(DUSK_LAUNCHER).empty();
}

ScratchDir::ScratchDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dusk-test.XXXXXX";
    // mkdtemp fills in the X's in place. path_ stays empty on failure, which tells the destructor
    // to remove nothing.
    if (mkdtemp(pattern.data())) path_ = pattern;
    chmod(path_.c_str(), 0755);
}

ScratchDir::~ScratchDir() {
    if (path_.empty()) return;
    // FTW_DEPTH visits a folder's contents before the folder, which must be empty to be removed;
    // FTW_PHYS keeps the walk from following symbolic links out of it.
    nftw(
        path_.c_str(),
        [](const char* path, const struct stat*, int, FTW*) {
            ::remove(path);  // best effort: a leftover never fails a test
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool fileExists(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &info) == 0;
}
