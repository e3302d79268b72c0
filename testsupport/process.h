// Running the programs under test as they ship, and the scratch files around them.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
    // From runProgramByWrite: each output's write(2) calls, one string each, in order.
    std::vector<std::string> outWrites, errWrites;
};

// The exit status of a waited-for process, or 128 + the signal number that ended it.
int exitStatusOf(int wstatus);

// Runs argv with standard input empty and both outputs captured; gives up after timeoutSec.
RunResult runProgram(const std::vector<std::string>& argv, int timeoutSec = 120);
// The same with each output on a socket that keeps every write apart (SOCK_SEQPACKET), which
// the outputs' writes show. What writes nothing in a write (0 bytes) ends that output there.
RunResult runProgramByWrite(const std::vector<std::string>& argv, int timeoutSec = 120);

// argv started with descriptor fd closed, as a cron line's or a supervisor's ">&-" starts it.
std::vector<std::string> withDescriptorClosed(int fd, const std::vector<std::string>& argv);

// Starts argv with standard input and both outputs on /dev/null, without waiting for it.
// Returns its process id, or -1.
int startProgram(const std::vector<std::string>& argv);
// The same with the given descriptors as standard input, output and error. The program is
// killed if the test ends first, so nothing it started outlives it.
int startProgramWith(const std::vector<std::string>& argv, int in, int out, int err);
// Waits for a program from startProgram: its exit status, or 128 + signal number.
int waitProgram(int pid);

// The prefix that starts a program built for this build's target (qemu for a cross build),
// followed by path: what to put at the front of argv.
std::vector<std::string> launch(const std::string& path);
// Whether the build's programs run under an emulator (qemu-user) rather than directly.
bool underEmulator();

// How early a wait that duskctl counts in clock ticks of 10 ms may end: a tick by rounding, and
// the kernel derives those ticks from its own timer (4 ms at 250 Hz), so they fall 8 or 12 ms
// apart and the wait may end up to about 12 ms early (seen: 11.4 ms).
inline constexpr double kTickCountedEarly = 0.02;

// A folder under the temporary directory, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);

// Splits "a b c" at blanks.
std::vector<std::string> splitWords(const std::string& text);
