// avr-emu: plays the board's power controller on a pseudo-terminal that a command sees as
// /dev/ttyTS0, inside a private mount namespace with /var on a scratch folder; or on a line
// that exists already, such as an emulated board's serial port.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "controller_frames.h"
#include "process.h"
#include "sandbox.h"

namespace {

const char* const kUsage =
    "usage: avr-emu [options] [--] command [argument...]\n"
    "       avr-emu [options] --line PATH [--power-off PID]\n"
    "Runs command with a pseudo-terminal at /dev/ttyTS0 and /var on a scratch folder, and\n"
    "answers on that terminal as the power controller would. With --line, answers on PATH\n"
    "instead until its far end closes: a terminal device (set to raw 115200 8N1) or a unix\n"
    "socket (connected to; PATH may appear and start accepting within 30 s).\n"
    "  --status N        answer status queries with status word N (default 0)\n"
    "  --silent          never answer status queries (a version-0 controller)\n"
    "  --reply SCRIPT    answer the next status query with raw bytes instead: hex bytes,\n"
    "                    HH*N for N copies, +MS for a pause, @MS to wait until MS after\n"
    "                    the query came, ~HH for a byte taken back off the line's far end\n"
    "                    before the command can read it (its wait wakes for nothing);\n"
    "                    repeat for later queries, the last one is used again\n"
    "  --pace MS         pause after every reply byte\n"
    "  --stay-awake      ignore sleep requests (the board does not stop)\n"
    "  --hangup-at N     hang up the line when the Nth frame arrives, before answering it\n"
    "  --jam-at N        when the Nth frame arrives (0: at the start), fill the line from\n"
    "                    the device's end and stop reading it, so that later writes fail\n"
    "  --var DIR         folder shown as /var (default: a new one under /tmp)\n"
    "  --tmpfs TARGET:SIZE  an empty tmpfs of SIZE bytes (k, m, g allowed) over TARGET\n"
    "  --read-only PATH  PATH made read-only, after the mounts above\n"
    "  --log FILE        write the report there instead of to standard error (emptied,\n"
    "                    then appended to: lines others append stay in order)\n"
    "  --power-off PID   with --line: a sleep request kills process PID (SIGKILL), as the\n"
    "                    board losing power; the emulator then ends\n"
    "The report has a line for every frame received and sent, one for every byte received\n"
    "outside a frame (\"stray 41\"), the line settings at the first frame and after the\n"
    "command, and \"power off\" when a sleep request stops the board.\n"
    "With --line the far end's settings cannot be seen: no line settings are reported, and\n"
    "--jam-at, --var, --tmpfs, --read-only and ~HH do not apply.\n";

// How long --line waits for its socket or device to appear and accept.
constexpr int kLineWaitSeconds = 30;

// One reply step: a byte to send (and maybe take back), or a pause: for pauseMs, or until
// untilMs after the query came.
struct ReplyStep {
    int byte = -1;
    int pauseMs = 0;
    bool takeBack = false;
    int untilMs = -1;
};

struct Settings {
    int32_t status = 0;
    bool silent = false;
    std::vector<std::vector<ReplyStep>> replies;
    int paceMs = 0;
    bool stayAwake = false;
    long hangupAt = -1;
    long jamAt = -1;
    std::string varDir;
    std::vector<TmpfsMount> tmpfs;
    std::vector<std::string> readOnly;
    std::string logPath;
    std::string line;
    pid_t powerOffPid = -1;
    std::vector<char*> command;
};

FILE* report = stderr;

[[noreturn]] void die(const std::string& message) {
    fprintf(stderr, "avr-emu: %s\n", message.c_str());
    exit(125);
}

void pauseMs(int ms) {
    if (ms <= 0) return;
    timespec delay{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

long number(const char* option, const char* text) {
    char* end;
    errno = 0;
    const long value = strtol(text, &end, 0);
    if (!*text || *end || errno) die(std::string("bad number for ") + option + ": " + text);
    return value;
}

std::vector<ReplyStep> parseReply(const std::string& script) {
    std::vector<ReplyStep> steps;
    size_t at = 0;
    while (at < script.size()) {
        const size_t end = std::min(script.find(' ', at), script.size());
        const std::string token = script.substr(at, end - at);
        at = end + 1;
        if (token.empty()) continue;
        if (token[0] == '+') {
            steps.push_back({-1, static_cast<int>(number("--reply", token.c_str() + 1))});
            continue;
        }
        if (token[0] == '@') {
            steps.push_back({-1, 0, false, static_cast<int>(number("--reply", token.c_str() + 1))});
            continue;
        }
        const bool takeBack = token[0] == '~';
        const size_t star = token.find('*');
        const std::string hex = token.substr(takeBack ? 1 : 0, star - (takeBack ? 1 : 0));
        const long byte = number("--reply", ("0x" + hex).c_str());
        const long count =
            star == std::string::npos ? 1 : number("--reply", token.c_str() + star + 1);
        if (byte < 0 || byte > 0xFF || count < 0) die("bad --reply item: " + token);
        for (long i = 0; i < count; ++i) steps.push_back({static_cast<int>(byte), 0, takeBack});
    }
    return steps;
}

Settings parseArgs(int argc, char** argv) {
    Settings settings;
    int i = 1;
    auto value = [&](const char* option) {
        if (i + 1 >= argc) die(std::string(option) + " needs a value");
        return argv[++i];
    };
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "--") {
            ++i;
            break;
        } else if (option == "--status") {
            settings.status = static_cast<int32_t>(number("--status", value("--status")));
        } else if (option == "--silent") {
            settings.silent = true;
        } else if (option == "--reply") {
            settings.replies.push_back(parseReply(value("--reply")));
        } else if (option == "--pace") {
            settings.paceMs = static_cast<int>(number("--pace", value("--pace")));
        } else if (option == "--stay-awake") {
            settings.stayAwake = true;
        } else if (option == "--hangup-at") {
            settings.hangupAt = number("--hangup-at", value("--hangup-at"));
        } else if (option == "--jam-at") {
            settings.jamAt = number("--jam-at", value("--jam-at"));
        } else if (option == "--var") {
            settings.varDir = value("--var");
        } else if (option == "--tmpfs") {
            const std::string mount = value("--tmpfs");
            const size_t colon = mount.rfind(':');
            if (colon == std::string::npos) die("--tmpfs needs TARGET:SIZE, not " + mount);
            settings.tmpfs.push_back({mount.substr(0, colon), mount.substr(colon + 1)});
        } else if (option == "--read-only") {
            settings.readOnly.push_back(value("--read-only"));
        } else if (option == "--log") {
            settings.logPath = value("--log");
        } else if (option == "--line") {
            settings.line = value("--line");
        } else if (option == "--power-off") {
            settings.powerOffPid = static_cast<pid_t>(number("--power-off", value("--power-off")));
            if (settings.powerOffPid <= 0) die("--power-off needs a process id above 0");
        } else if (option == "--help" || option == "-h") {
            fputs(kUsage, stdout);
            exit(0);
        } else {
            fputs(kUsage, stderr);
            die("unknown option " + option);
        }
    }
    if (!settings.line.empty()) {
        if (i < argc) die("--line takes no command");
        bool takesBack = false;
        for (const auto& reply : settings.replies)
            for (const ReplyStep& step : reply) takesBack = takesBack || step.takeBack;
        if (settings.jamAt >= 0 || !settings.varDir.empty() || !settings.tmpfs.empty() ||
            !settings.readOnly.empty() || takesBack)
            die("--jam-at, --var, --tmpfs, --read-only and ~HH need the pseudo-terminal, "
                "not --line");
        return settings;
    }
    if (settings.powerOffPid > 0) die("--power-off goes with --line");
    if (i >= argc) {
        fputs(kUsage, stderr);
        die("no command given");
    }
    for (; i < argc; ++i) settings.command.push_back(argv[i]);
    settings.command.push_back(nullptr);
    return settings;
}

// "raw 115200 8N1" for exactly the settings the tool must apply, else the fields in numbers.
std::string describeTerminal(const termios& t) {
    bool controlCharsClear = true;
    for (const cc_t c : t.c_cc) controlCharsClear = controlCharsClear && c == 0;
    if (t.c_iflag == 0 && t.c_oflag == 0 && t.c_lflag == 0 && controlCharsClear &&
        t.c_cflag == (B115200 | CS8 | CREAD | CLOCAL))
        return "raw 115200 8N1";
    char text[128];
    snprintf(text, sizeof text, "iflag=%o oflag=%o cflag=%o lflag=%o vmin=%u vtime=%u", t.c_iflag,
             t.c_oflag, t.c_cflag, t.c_lflag, t.c_cc[VMIN], t.c_cc[VTIME]);
    return text;
}

bool sameTerminal(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Writes into the line from the device's end until it holds no more. The kernel hands buffered
// bytes on to the other end's line discipline in the background, which makes room again for a
// moment, so the line counts as full only once it has stayed full across a pause.
void fillLine(int slave) {
    const char block[256] = {};
    for (bool wrote = true; wrote;) {
        wrote = false;
        for (size_t size = sizeof block; size > 0; size /= 2) {
            while (write(slave, block, size) > 0) wrote = true;
        }
        pauseMs(20);
    }
    fputs("jam\n", report);
}

class Controller {
  public:
    Controller(const Settings& settings, int master, int slave, bool jammed)
        : settings_(settings), master_(master), slave_(slave), jammed_(jammed) {}

    // Handles what the host sent; returns false once the board has been powered off, which
    // kills machine (when there is one to kill).
    bool take(const uint8_t* bytes, size_t count, pid_t machine, bool machineAlive) {
        for (size_t i = 0; i < count; ++i) {
            const auto frame = reader_.feed(bytes[i]);
            const std::vector<uint8_t> stray = reader_.takeStray();
            if (!stray.empty()) fprintf(report, "stray %s\n", hexBytes(stray).c_str());
            if (!frame) continue;
            if (frames_++ == 0 && slave_ >= 0) {
                termios during;
                if (tcgetattr(slave_, &during) == 0)
                    fprintf(report, "tty %s\n", describeTerminal(during).c_str());
            }
            fprintf(report, "recv %s = %s\n", hexBytes(frame->raw).c_str(),
                    frame->describe().c_str());
            if (!machineAlive) continue;
            if (static_cast<long>(frames_) == settings_.hangupAt) {
                close(master_);
                master_ = -1;
                fputs("hangup\n", report);
                return true;
            }
            if (static_cast<long>(frames_) == settings_.jamAt) {
                fillLine(slave_);
                jammed_ = true;
            }
            if (frame->kind == HostFrameKind::Standard && frame->command == 0xFF) answerStatus();
            const bool sleep = frame->kind == HostFrameKind::SleepV0 ||
                               (frame->kind == HostFrameKind::Standard && frame->command == 0x55);
            if (sleep && !settings_.stayAwake) {
                if (machine > 0) kill(machine, SIGKILL);
                fputs("power off\n", report);
                return false;
            }
        }
        return true;
    }

    int master() const { return master_; }
    // A jammed or hung-up line is no longer read.
    bool serving() const { return master_ >= 0 && !jammed_; }

  private:
    void answerStatus() {
        if (settings_.silent) return;
        std::vector<ReplyStep> steps;
        if (!settings_.replies.empty()) {
            steps = settings_.replies[std::min(replies_++, settings_.replies.size() - 1)];
        } else {
            for (const uint8_t byte : encodeReply(settings_.status)) steps.push_back({byte, 0});
        }
        std::string sent;
        timespec queried;
        clock_gettime(CLOCK_MONOTONIC, &queried);
        for (const ReplyStep& step : steps) {
            if (step.untilMs >= 0) {
                // Counted from the query, so that the delays of earlier steps do not add up.
                timespec until = queried;
                until.tv_sec += step.untilMs / 1000;
                until.tv_nsec += (step.untilMs % 1000) * 1000000L;
                if (until.tv_nsec >= 1000000000L) {
                    until.tv_sec += 1;
                    until.tv_nsec -= 1000000000L;
                }
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
                }
                continue;
            }
            if (step.byte < 0) {
                pauseMs(step.pauseMs);
                continue;
            }
            auto byte = static_cast<uint8_t>(step.byte);
            if (write(master_, &byte, 1) == 1) {
                // Our read of the device's end holds the line's read lock while it waits for
                // the byte to arrive, so the command cannot have it; its wait may still wake.
                const bool takenBack = step.takeBack && read(slave_, &byte, 1) == 1;
                sent += (sent.empty() ? "" : " ") + std::string(takenBack ? "~" : "") +
                        hexBytes({byte});
            }
            pauseMs(settings_.paceMs);
        }
        fprintf(report, "send %s\n", sent.c_str());
    }

    const Settings& settings_;
    int master_;
    int slave_;
    HostFrameReader reader_;
    size_t frames_ = 0;
    size_t replies_ = 0;
    bool jammed_ = false;
};

// A unix socket connected to, or a terminal device set up as the controller's own port.
// -1 with errno set; ENOENT and ECONNREFUSED mean that nothing accepts there yet.
int openLine(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return -1;
    if (S_ISSOCK(info.st_mode)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) die("socket path too long: " + path);
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) die(std::string("socket: ") + strerror(errno));
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISCHR(info.st_mode)) die(path + " is neither a terminal device nor a unix socket");
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) die("cannot open " + path + ": " + strerror(errno));
    termios attrs;
    if (tcgetattr(fd, &attrs) != 0) die(path + " is not a terminal: " + strerror(errno));
    cfmakeraw(&attrs);
    cfsetspeed(&attrs, B115200);
    attrs.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(fd, TCSANOW, &attrs) != 0) die("cannot set up " + path + ": " + strerror(errno));
    return fd;
}

// Serves an existing line until its far end closes, the line is hung up or a sleep request
// powers the board off.
int serveLine(const Settings& settings) {
    // A far end that has gone away must end the loop below, not the process.
    signal(SIGPIPE, SIG_IGN);
    int line;
    for (const time_t giveUp = time(nullptr) + kLineWaitSeconds;
         (line = openLine(settings.line)) < 0;) {
        if ((errno != ENOENT && errno != ECONNREFUSED) || time(nullptr) >= giveUp)
            die("cannot connect to " + settings.line + ": " + strerror(errno));
        pauseMs(20);
    }
    Controller controller(settings, line, -1, false);
    uint8_t buffer[256];
    while (controller.serving()) {
        const ssize_t got = read(controller.master(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (!controller.take(buffer, static_cast<size_t>(got), settings.powerOffPid, true)) break;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings = parseArgs(argc, argv);
    if (!settings.logPath.empty()) {
        report = fopen(settings.logPath.c_str(), "we");
        if (!report) die("cannot write " + settings.logPath + ": " + strerror(errno));
        // Appended to, so that what a command adds to the same file (a test's recorder) stays
        // in the order things happened.
        fcntl(fileno(report), F_SETFL, O_APPEND);
    }
    setvbuf(report, nullptr, _IOLBF, 0);
    if (!settings.line.empty()) return serveLine(settings);
    if (settings.varDir.empty()) {
        char scratch[] = "/tmp/avr-emu-var.XXXXXX";
        if (!mkdtemp(scratch)) die(std::string("cannot create a scratch /var: ") + strerror(errno));
        settings.varDir = scratch;
        fprintf(report, "var %s\n", scratch);
    }

    // The line: our master end, and a slave end of our own to watch its settings.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        die(std::string("cannot create a pseudo-terminal: ") + strerror(errno));
    // Raw on our end too: a cooked master drops what overflows a line instead of filling up.
    termios masterAttrs;
    tcgetattr(master, &masterAttrs);
    cfmakeraw(&masterAttrs);
    tcsetattr(master, TCSANOW, &masterAttrs);
    const std::string slavePath = ptsname(master);
    // Never blocks: neither filling the line nor taking a byte back may hang the emulator.
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave < 0) die("cannot open " + slavePath + ": " + strerror(errno));
    termios before;
    tcgetattr(slave, &before);
    if (settings.jamAt == 0) fillLine(slave);

    // The command, in its own namespace; a pipe tells us whether the namespace was made.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) die(std::string("pipe: ") + strerror(errno));
    const pid_t child = fork();
    if (child < 0) die(std::string("fork: ") + strerror(errno));
    if (child == 0) {
        close(ready[0]);
        Sandbox sandbox;
        sandbox.varDir = settings.varDir;
        sandbox.devices.push_back({slavePath, "ttyTS0"});
        sandbox.tmpfs = settings.tmpfs;
        sandbox.readOnly = settings.readOnly;
        std::string error = enterSandbox(sandbox);
        if (error.empty()) {
            execvp(settings.command[0], settings.command.data());
            error = std::string("cannot run ") + settings.command[0] + ": " + strerror(errno);
        }
        [[maybe_unused]] const ssize_t told = write(ready[1], error.data(), error.size());
        _exit(125);
    }
    close(ready[1]);
    char error[512];
    const ssize_t errorLength = read(ready[0], error, sizeof error);
    close(ready[0]);
    if (errorLength > 0) {
        waitpid(child, nullptr, 0);
        die(std::string(error, static_cast<size_t>(errorLength)));
    }

    // Serve the line until the command ends or the board is powered off.
    bool alive = true;
    int wstatus = 0;
    uint8_t buffer[256];
    Controller controller(settings, master, slave, settings.jamAt == 0);
    for (;;) {
        if (alive && waitpid(child, &wstatus, WNOHANG) == child) alive = false;
        if (!controller.serving()) {
            if (alive) waitpid(child, &wstatus, 0);
            break;
        }
        // Once the command has ended, take in what it wrote last, answer nothing, then stop.
        pollfd line{controller.master(), POLLIN, 0};
        const ssize_t got = poll(&line, 1, alive ? 20 : 0) > 0
                                ? read(controller.master(), buffer, sizeof buffer)
                                : 0;
        if (got <= 0) {
            if (!alive) break;
            continue;
        }
        if (!controller.take(buffer, static_cast<size_t>(got), child, alive)) {
            waitpid(child, &wstatus, 0);
            return 0;  // powered off: the command had no say in how it ended
        }
    }

    if (controller.master() >= 0) {
        termios after;
        if (tcgetattr(slave, &after) == 0)
            fprintf(report, sameTerminal(before, after) ? "tty restored\n" : "tty left %s\n",
                    describeTerminal(after).c_str());
    }
    if (WIFEXITED(wstatus))
        fprintf(report, "exit %d\n", WEXITSTATUS(wstatus));
    else
        fprintf(report, "signal %d\n", WTERMSIG(wstatus));
    return exitStatusOf(wstatus);
}
