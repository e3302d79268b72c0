// duskctl as installed, run against the emulated controller: what it prints, how it exits,
// what the controller received, the state file and the line settings during and after.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>

#include "installed.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::string> emulator;  // avr-emu options
    std::vector<std::string> args;      // duskctl arguments
    // "{prog}" stands for the program's path, "{EIO}" and the like for the libc's error text.
    std::string out, err;
    int status;
    std::string report;                // what the controller saw; empty: not checked
    std::optional<std::string> state;  // the state file, or none at all
    // How long the run waits out deadlines and pauses, in seconds; timed when not negative.
    double seconds = -1;
    int closed = -1;  // a standard descriptor the run starts without; -1: none
};

const std::string kQuery = "recv 7F FF 00 00 00 00 7C = status\n";
const std::string kClear = "recv 7F AA 00 00 00 00 7C = clear\n";
const std::string kRaw = "tty raw 115200 8N1\n";
const std::string kAnswer258 = "send 7F 00 00 01 02 7C\n";
const std::string kEnd = "tty restored\nexit 0\n";
const std::string kTxQuery = "AVR->TX |7F|FF|00|00|00|00|7C|\n";
const std::string kRx258 = "AVR->RX |7F|00|00|01|02|7C|\n";
const std::string kStatus258 = "AVR status : 258\n";
const std::string kState258 = "version:1\nstatus:258\n";
const std::string kStateSilent = "version:0\nstatus:0\n";
const std::string kTimeout = "avrRecvPacket: timeout\n";
const std::string kUsage =
    "Usage is: duskctl [options] <duration>\n"
    "Options are:\n"
    "  -c,      --clear             Clear AVR status\n"
    "  -d,      --debug             Display debug info\n"
    "  -v,      --version           Display the version number and exit\n"
    "  -h,      --help              Display this information\n"
    "\n";
const std::string kUntouched = "tty restored\n";  // the line was never opened

// getopt_long's own diagnostics, worded by the programs' libc.
#if DUSK_PROGRAMS_ON_MUSL
const std::string kInvalidOption5 = "{prog}: unrecognized option: 5\n";
const std::string kUnrecognizedBogus = "{prog}: unrecognized option: bogus\n";
const std::string kDebugTakesNoArgument = "{prog}: option does not take an argument: debug\n";
#elif DUSK_PROGRAMS_ON_UCLIBC
const std::string kInvalidOption5 = "{prog}: invalid option -- 5\n";
const std::string kUnrecognizedBogus = "{prog}: unrecognized option `--bogus'\n";
const std::string kDebugTakesNoArgument = "{prog}: option `--debug' doesn't allow an argument\n";
#else
const std::string kInvalidOption5 = "{prog}: invalid option -- '5'\n";
const std::string kUnrecognizedBogus = "{prog}: unrecognized option '--bogus'\n";
const std::string kDebugTakesNoArgument = "{prog}: option '--debug' doesn't allow an argument\n";
#endif

// " 01 01 ..." as the report shows bytes, or "|01|01..." as the trace does.
std::string repeated(const std::string& item, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += item;
    return text;
}

// A controller that streams reply bytes for two seconds and never ends the frame: 300 bytes
// at once, so the trace fills before the deadline, then one every 50 ms.
const std::string kLongStream = "7F 01*300" + repeated(" +50 01", 40);

const std::vector<std::string> k258 = {"--status", "258"};
const std::vector<std::string> kSilent = {"--silent"};
const std::vector<std::string> kAwake = {"--status", "258", "--stay-awake"};

// Bytes taken back off the line at 10 ms and every 100 ms after, to 0.81 s, each waking the
// run's wait with nothing to read; then the reply, at 0.93 s. A wait that, once woken for
// nothing, looked only every 100 ms would last look at about 0.91 s.
const std::string kWakesForNothingThenReply = [] {
    std::string script;
    for (int ms = 10; ms <= 810; ms += 100) script += "@" + std::to_string(ms) + " ~00 ";
    return script + "@930 7F 00 00 01 02 7C";
}();

const Case kCases[] = {
    // Reading the status.
    {"NoArguments", k258, {}, kStatus258, "", 0, kRaw + kQuery + kAnswer258 + kEnd, kState258},
    {"Debug", k258, {"-d"}, kTxQuery + kRx258 + kStatus258, "", 0,
     kRaw + kQuery + kAnswer258 + kEnd, kState258},
    {"NegativeStatus", {"--status", "-2"}, {"-d"},
     kTxQuery + "AVR->RX |7F|FF|FF|FF|FE|7C|\nAVR status : -2\n", "", 0,
     kRaw + kQuery + "send 7F FF FF FF FE 7C\n" + kEnd, "version:1\nstatus:-2\n"},
    {"EscapedStatus", {"--status", "0x7C7D7E7F"}, {"-d"},
     kTxQuery + "AVR->RX |7F|7D|5C|7D|5D|7D|5E|7D|5F|7C|\nAVR status : 2088599167\n", "", 0,
     kRaw + kQuery + "send 7F 7D 5C 7D 5D 7D 5E 7D 5F 7C\n" + kEnd,
     "version:1\nstatus:2088599167\n"},
    {"SilentController", kSilent, {}, "AVR status : 0\n", "", 0, kRaw + kQuery + kEnd,
     kStateSilent, 1.0},
    {"SilentControllerDebug", kSilent, {"--deb"}, kTxQuery + "AVR status : 0\n", kTimeout, 0,
     kRaw + kQuery + kEnd, kStateSilent},

    // Replies as they come off the line.
    {"ReplyInPieces", {"--reply", "7F 00 +300 00 01 +300 02 7C"}, {"-d"},
     kTxQuery + kRx258 + kStatus258, "", 0, kRaw + kQuery + kAnswer258 + kEnd, kState258},
    // The deadline: one second from the query. The early reply leaves a loaded machine 0.15 s
    // to bring it.
    {"ReplyJustBeforeTheDeadline", {"--reply", "@850 7F 00 00 01 02 7C"}, {"-d"},
     kTxQuery + kRx258 + kStatus258, "", 0, kRaw + kQuery + kAnswer258 + kEnd, kState258, 0.85},
    {"ReplyJustAfterTheDeadline", {"--reply", "@1100 7F 00 00 01 02 7C"}, {"-d"},
     kTxQuery + "AVR status : 0\n", kTimeout, 0, kRaw + kQuery + kAnswer258 + kEnd,
     kStateSilent, 1.0},
    // Whether the run or the emulator had a byte differs from run to run: the report is not
    // compared.
    {"ReplyNearTheDeadlineAfterWakesForNothing", {"--reply", kWakesForNothingThenReply}, {},
     kStatus258, "", 0, "", kState258, 0.93},
    {"StrayByteBeforeStart", {"--reply", "06 7F 7C"}, {"-d"},
     kTxQuery + "AVR->RX |06|7F|7C|\nAVR status : 6\n", "", 0,
     kRaw + kQuery + "send 06 7F 7C\n" + kEnd, "version:1\nstatus:6\n"},
    {"ReplyNeverEnds", {"--reply", "7F 00 01"}, {"-d"},
     kTxQuery + "AVR->RX |7F|00|01|\nAVR status : 0\n", kTimeout, 0,
     kRaw + kQuery + "send 7F 00 01\n" + kEnd, kStateSilent},
    {"ReplyNeverStarts", {"--reply", "7C 01 02"}, {"-d"},
     kTxQuery + "AVR->RX |7C|01|02|\nAVR status : 0\n", kTimeout, 0,
     kRaw + kQuery + "send 7C 01 02\n" + kEnd, kStateSilent},
    {"ReplyPast256Bytes", {"--reply", "7F 01*300 7C"}, {"-d"},
     kTxQuery + "AVR->RX |7F" + [] {
         std::string bytes;
         for (int i = 0; i < 255; ++i) bytes += "|01";
         return bytes;
     }() + "|\nAVR status : 16843009\n",
     "", 0, kRaw + kQuery + "send 7F" + [] {
         std::string bytes;
         for (int i = 0; i < 300; ++i) bytes += " 01";
         return bytes;
     }() + " 7C\n" + kEnd,
     "version:1\nstatus:16843009\n"},
    {"StreamPastTheDeadline", {"--reply", "7F 01*200", "--pace", "10"}, {},
     "AVR status : 0\n", "", 0, kRaw + kQuery + "send 7F" + repeated(" 01", 200) + "\n" + kEnd,
     kStateSilent, 1.0},
    {"StreamPastTheDeadlineTraced", {"--reply", kLongStream}, {"-d"},
     kTxQuery + "AVR->RX |7F" + repeated("|01", 255) + "|\nAVR status : 0\n", kTimeout, 0,
     kRaw + kQuery + "send 7F" + repeated(" 01", 340) + "\n" + kEnd, kStateSilent},

    // Clearing.
    {"Clear", k258, {"-c"}, "Clearing AVR status...\n" + kStatus258, "", 0,
     kRaw + kClear + kQuery + kAnswer258 + kEnd, kState258},
    {"ClearBeforeDebugIsNotTraced", k258, {"-c", "-d"},
     "Clearing AVR status...\n" + kTxQuery + kRx258 + kStatus258, "", 0,
     kRaw + kClear + kQuery + kAnswer258 + kEnd, kState258},
    {"ClearAfterDebugIsTraced", k258, {"-d", "--cl"},
     "Clearing AVR status...\nAVR->TX |7F|AA|00|00|00|00|7C|\n" + kTxQuery + kRx258 + kStatus258,
     "", 0, kRaw + kClear + kQuery + kAnswer258 + kEnd, kState258},
    {"ClearTwice", k258, {"-cc"},
     "Clearing AVR status...\nClearing AVR status...\n" + kStatus258, "", 0,
     kRaw + kClear + kClear + kQuery + kAnswer258 + kEnd, kState258},

    // Sleep requests.
    {"Sleep", k258, {"-d", "300"},
     kTxQuery + kRx258 + "Entering avr sleep mode for 300 seconds\nAVR->TX |7F|55|2C|01|00|00|7C|\n",
     "", 0, kRaw + kQuery + kAnswer258 + "recv 7F 55 2C 01 00 00 7C = sleep 300\npower off\n",
     std::nullopt},
    {"SleepWithoutDebugPrintsNothing", k258, {"300"}, "", "", 0,
     kRaw + kQuery + kAnswer258 + "recv 7F 55 2C 01 00 00 7C = sleep 300\npower off\n",
     std::nullopt},
    {"SleepVersion0", kSilent, {"-d", "30"},
     kTxQuery + "Entering avr sleep mode for 30 seconds\nAVR->TX |7E|1E|00|00|00|7F|\n", kTimeout,
     0, kRaw + kQuery + "recv 7E 1E 00 00 00 7F = sleep-v0 30\npower off\n", std::nullopt},
    {"ClearThenSleepThenDebug", k258, {"-c", "30", "-d"},
     "Clearing AVR status...\n" + kTxQuery + kRx258 +
         "Entering avr sleep mode for 30 seconds\nAVR->TX |7F|55|1E|00|00|00|7C|\n",
     "", 0, kRaw + kClear + kQuery + kAnswer258 + "recv 7F 55 1E 00 00 00 7C = sleep 30\npower off\n",
     std::nullopt},
    // The board is given one second to stop.
    {"SleepFailure", kAwake, {"124"}, kStatus258, "duskctl error: sleep mode failure\n", 0,
     kRaw + kQuery + kAnswer258 + "recv 7F 55 7D 5C 00 00 00 7C = sleep 124\n" + kEnd, kState258,
     1.0},
    {"HexDuration", kAwake, {"0x10"}, kStatus258, "duskctl error: sleep mode failure\n", 0,
     kRaw + kQuery + kAnswer258 + "recv 7F 55 10 00 00 00 7C = sleep 16\n" + kEnd, kState258},
    {"OctalDuration", kAwake, {"010"}, kStatus258, "duskctl error: sleep mode failure\n", 0,
     kRaw + kQuery + kAnswer258 + "recv 7F 55 08 00 00 00 7C = sleep 8\n" + kEnd, kState258},
    {"DurationWithSuffix", kAwake, {"30s"}, kStatus258, "duskctl error: sleep mode failure\n", 0,
     kRaw + kQuery + kAnswer258 + "recv 7F 55 1E 00 00 00 7C = sleep 30\n" + kEnd, kState258},

    // Durations that request no sleep.
    {"ZeroDuration", k258, {"0"}, kStatus258, "", 0, kRaw + kQuery + kAnswer258 + kEnd, kState258},
    {"WordDuration", k258, {"abc"}, kStatus258, "", 0, kRaw + kQuery + kAnswer258 + kEnd,
     kState258},
    {"NegativeAfterDashes", k258, {"--", "-5"}, kStatus258, "", 0,
     kRaw + kQuery + kAnswer258 + kEnd, kState258},
    {"DurationPast32Bits", k258, {"4294967296"}, kStatus258, "", 0,
     kRaw + kQuery + kAnswer258 + kEnd, kState258},
    {"DurationPastIntMax", k258, {"2147483648"}, kStatus258, "", 0,
     kRaw + kQuery + kAnswer258 + kEnd, kState258},

    // Options that end the run early.
    {"Help", k258, {"-h"}, kUsage, "", 0, kUntouched + "exit 0\n", std::nullopt},
    {"Version", k258, {"--version"}, "duskctl version 2.0\nPower controller tool for this board.\n",
     "", 0, kUntouched + "exit 0\n", std::nullopt},
    {"ClearThenHelpLeavesLineRaw", k258, {"-c", "-h"}, "Clearing AVR status...\n" + kUsage, "", 0,
     kRaw + kClear + "tty left raw 115200 8N1\nexit 0\n", std::nullopt},
    {"NegativeNumberIsAnOption", k258, {"-5"}, "", kInvalidOption5 + "Unknown option '-5'.\n", 1,
     kUntouched + "exit 1\n", std::nullopt},
    {"UnknownLongOption", k258, {"--bogus"}, "",
     kUnrecognizedBogus + "Unknown option character '\\x0'.\n", 1, kUntouched + "exit 1\n",
     std::nullopt},
    {"ArgumentToLongOption", k258, {"--debug=1"}, "",
     kDebugTakesNoArgument + "Unknown option '-d'.\n", 1, kUntouched + "exit 1\n", std::nullopt},

    // The line going away.
    {"HangupBeforeReply", {"--hangup-at", "1"}, {"-d", "20"},
     kTxQuery + "Entering avr sleep mode for 20 seconds\nAVR->TX |7E|14|00|00|00|7F|\n" +
         "AVR status : 0\n",
     kTimeout + "avrSendPacket failure : {EIO}\nduskctl error: sleep mode failure\n",
     0, kRaw + kQuery + "hangup\nexit 0\n", kStateSilent, 2.0},  // the deadline, then the pause
    // The sleep request was written, then the controller went away without acting on it.
    {"HangupAtSleepRequest", {"--status", "258", "--hangup-at", "2"}, {"-d", "20"},
     kTxQuery + kRx258 + "Entering avr sleep mode for 20 seconds\n" +
         "AVR->TX |7F|55|14|00|00|00|7C|\n" + kStatus258,
     "duskctl error: sleep mode failure\n", 0,
     kRaw + kQuery + kAnswer258 + "recv 7F 55 14 00 00 00 7C = sleep 20\nhangup\nexit 0\n",
     kState258},
    {"WriteRefusedBeforeSleepRequest", {"--status", "258", "--jam-at", "1"}, {"20"}, kStatus258,
     "avrSendPacket failure : {EAGAIN}\n"
     "duskctl error: sleep mode failure\n",
     0, kRaw + kQuery + "jam\n" + kAnswer258 + kEnd, kState258},
    {"WritesRefusedFromTheStart", {"--jam-at", "0"}, {}, "",
     "avrSendPacket failure : {EAGAIN}\n"
     "avrSendPacket failure : {EAGAIN}\n"
     "duskctl AVR version check failure.\n",
     1, "jam\ntty restored\nexit 1\n", std::nullopt},

    // Started with an output closed: the line must not take its number, nor the messages
    // meant for it reach the controller.
    {"StdoutClosed", k258, {"-d"}, "", "", 0, kRaw + kQuery + kAnswer258 + kEnd, kState258, -1,
     STDOUT_FILENO},
    {"StderrClosed", kSilent, {"-d"}, kTxQuery + "AVR status : 0\n", "", 0,
     kRaw + kQuery + kEnd, kStateSilent, -1, STDERR_FILENO},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A case's expected text: the program's path and the libc's error texts filled in.
std::string expected(std::string text, const std::string& program) {
    for (size_t at; (at = text.find("{prog}")) != std::string::npos;)
        text.replace(at, 6, program);
    return withErrorTexts(text);
}

// duskctl run under the emulator with /var on a scratch folder.
class DuskctlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        runProgram({"mkdir", var_ / "lib"});  // /var/lib is there on any system
    }

    // byWrite: each output's writes kept apart (runProgramByWrite).
    RunResult runUnder(const std::vector<std::string>& emulator,
                       const std::vector<std::string>& command, bool byWrite = false) {
        const std::vector<std::string> argv =
            launch(DUSK_AVR_EMU) + emulator +
            std::vector<std::string>{"--var", var_.path(), "--log", log_, "--"} + command;
        return byWrite ? runProgramByWrite(argv) : runProgram(argv);
    }

    RunResult run(const Case& c, bool byWrite = false) {
        const std::vector<std::string> program = installedCommand("duskctl") + c.args;
        const std::vector<std::string> command =
            c.closed < 0 ? program : withDescriptorClosed(c.closed, program);
        return runUnder(c.emulator,
                        c.seconds < 0 ? command : betweenScripts(kStartClock, command, kStopClock),
                        byWrite);
    }

    // How long the command timed with kStartClock and kStopClock took, in seconds.
    double elapsed() { return std::stod("0" + readFile(var_ / "elapsed-ns")) / 1e9; }

    ScratchDir scratch_;
    ScratchDir var_;
    const std::string log_ = scratch_ / "report";
    const std::string program_ = installedProgram("duskctl");
};

class DuskctlRun : public DuskctlFixture, public ::testing::WithParamInterface<Case> {};

// The first line that a write ended inside, or "" when each write ended at a line's end: a line
// on a console that others write to stays whole, getopt_long's own diagnostics too, which the
// libc writes (musl and uClibc-ng would, on an unbuffered stderr, in pieces).
std::string splitLine(const std::vector<std::string>& writes) {
    std::string text;
    for (const std::string& write : writes) {
        text += write;
        if (text.back() != '\n') return text.substr(text.rfind('\n') + 1);  // npos + 1: the first
    }
    return "";
}

TEST_P(DuskctlRun, MatchesExpectedOutputsAndFiles) {
    const Case& c = GetParam();
    if (c.closed == STDERR_FILENO && getenv("DUSK_TEST_WRAPPER")) {
        GTEST_SKIP() << "the checker in DUSK_TEST_WRAPPER needs standard error for its own reports";
    }
    const RunResult result = run(c, true);
    EXPECT_EQ(result.out, expected(c.out, program_));
    EXPECT_EQ(result.err, expected(c.err, program_));
    EXPECT_EQ(splitLine(result.outWrites), "") << "a line of stdout split";
    EXPECT_EQ(splitLine(result.errWrites), "") << "a line of stderr split";
    EXPECT_EQ(result.status, c.status);
    if (!c.report.empty()) {
        EXPECT_EQ(readFile(log_), c.report);
    }

    const std::string state = var_ / "lib/avr/status";
    if (c.state) {
        EXPECT_EQ(readFile(state), *c.state);
    } else {
        EXPECT_FALSE(fileExists(state));
    }
    if (c.seconds >= 0) {
        RecordProperty("elapsed_seconds", std::to_string(elapsed()));
        EXPECT_GE(elapsed(), c.seconds - kTickCountedEarly);
        EXPECT_LE(elapsed(), c.seconds + lateAllowance());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DuskctlRun, ::testing::ValuesIn(kCases), caseName);

// The state file and its folder around a run.
class DuskctlStateFile : public DuskctlFixture {
protected:
    RunResult runPlain(const std::vector<std::string>& args = {}) {
        return run(Case{"", k258, args, "", "", 0, "", std::nullopt});
    }
    const std::string dir_ = var_ / "lib/avr";
    const std::string state_ = var_ / "lib/avr/status";
};

TEST_F(DuskctlStateFile, NewFileAndFolder_TakeModesLessUmask) {
    const mode_t mask = umask(027);
    const RunResult result = runPlain();
    umask(mask);
    EXPECT_EQ(result.status, 0);
    struct stat info {};
    ASSERT_EQ(stat(dir_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    ASSERT_EQ(lstat(state_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(runProgram({"ls", "-A", dir_}).out, ".lock\nstatus\n") << "no temporary file is left";
}

TEST_F(DuskctlStateFile, ExistingFile_KeepsOwnerAndModeAndIsReplacedWhole) {
    ASSERT_EQ(runProgram({"mkdir", "-p", dir_}).status, 0);
    writeFile(state_, "version:0\nstatus:123456789012345\nleftover line\n");
    chmod(state_.c_str(), 0604);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(state_.c_str(), 4321, 8765), 0);
    }

    EXPECT_EQ(runPlain().out, kStatus258);
    EXPECT_EQ(readFile(state_), kState258);
    struct stat info {};
    ASSERT_EQ(lstat(state_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    if (geteuid() == 0) {
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 8765u);
    }
}

TEST_F(DuskctlStateFile, PlantedSymlink_IsReplacedNotFollowed) {
    ASSERT_EQ(runProgram({"mkdir", "-p", dir_}).status, 0);
    const std::string victim = scratch_ / "victim";
    writeFile(victim, "precious\n");
    ASSERT_EQ(symlink(victim.c_str(), state_.c_str()), 0);

    EXPECT_EQ(runPlain().status, 0);
    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_EQ(readFile(state_), kState258);
    struct stat info {};
    ASSERT_EQ(lstat(state_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

// A user who may read the state folder but not write it holds every lock they can take there.
// The run neither waits for them (they hold on for a minute, and the line stays locked meanwhile)
// nor fails to record the status.
TEST_F(DuskctlStateFile, LocksHeldByAnotherUser_RunNeitherWaitsNorFails) {
    REQUIRE_ROOT();
    // A first run leaves the state file and the lock file for the user to try.
    ASSERT_EQ(run(Case{"", {"--status", "7"}, {}, "", "", 0, "", std::nullopt}).status, 0);
    ASSERT_EQ(readFile(state_), "version:1\nstatus:7\n");

    const LockHolders holders = locksHeldByNobody("/var/lib/avr", "/var/held-locks");
    const auto start = std::chrono::steady_clock::now();
    const RunResult result =
        runUnder(k258, betweenScripts(holders.before, installedCommand("duskctl"), holders.after));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.out, kStatus258);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    RecordProperty("run_ms", static_cast<int>(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, kRunWithoutWaiting) << "the run waited for the user's lock";
    EXPECT_EQ(readFile(state_), kState258);
    EXPECT_EQ(runProgram({"ls", "-A", dir_}).out, ".lock\nstatus\n");
    EXPECT_EQ(readFile(var_ / "held-locks"),
              "held /var/lib/avr\nheld /var/lib/avr/status\nrefused /var/lib/avr/.lock\n");
}

// The state folder belongs to a user other than root, who holds its lock and does not let go:
// the run waits the bound out, says why the state file was not written, and still ends well
// with the status reported and the old file kept.
TEST_F(DuskctlStateFile, LockHeldByFolderOwner_RunGivesUpAfterTheBound) {
    REQUIRE_ROOT();
    ASSERT_EQ(runProgram({"mkdir", "-p", dir_}).status, 0);
    writeFile(state_, "version:1\nstatus:7\n");

    const AroundScripts held = lockHeldByFolderOwner("/var/lib/avr");
    const RunResult result =
        runUnder(k258, betweenScripts(held.before, installedCommand("duskctl"), held.after));
    EXPECT_EQ(result.out, kStatus258);
    EXPECT_EQ(result.err, withErrorTexts("duskctl error: state file not written, lock "
                                         "/var/lib/avr/.lock : {EAGAIN}\n"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(state_), "version:1\nstatus:7\n");
    EXPECT_EQ(runProgram({"ls", "-A", dir_}).out, ".lock\nstatus\n");
    RecordProperty("elapsed_seconds", std::to_string(elapsed()));
    EXPECT_GE(elapsed(), kFolderLockBound);
    EXPECT_LE(elapsed(), kFolderLockBound + lateAllowance());
}

// A state folder on a file system without modes, where the lock file shows 0755 like every
// file: two runs in a row each write the state file.
class DuskctlModeless : public DuskctlStateFile,
                        public ::testing::WithParamInterface<ModelessFileSystem> {};

TEST_P(DuskctlModeless, TwoRuns_BothWriteTheStateFile) {
    REQUIRE_ROOT();
    ASSERT_EQ(runProgram({"mkdir", "-p", dir_}).status, 0);
    const AroundScripts mount = modelessMount(GetParam(), scratch_ / "image", "/var/lib/avr");
    REQUIRE_NOTHING_MISSING(mount.before.empty() ? mount.after : "", "file system tools");

    const RunResult result = runUnder(
        {"--reply", "7F 00 00 01 02 7C", "--reply", "7F 00 00 00 07 7C"},
        betweenScripts(mount.before,
                       std::vector<std::string>{"sh", "-c",
                                                "\"$@\" && cp /var/lib/avr/status /var/first "
                                                "&& \"$@\"",
                                                "sh"} +
                           installedCommand("duskctl"),
                       "ls -lA /var/lib/avr | sed -n 's/^\\([^ ]*\\) .* \\([^ ]*\\)$/\\1 \\2/p'"
                       " >/var/seen; cp /var/lib/avr/status /var/\n" +
                           mount.after));
    EXPECT_EQ(result.out, kStatus258 + "AVR status : 7\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(var_ / "first"), kState258);
    EXPECT_EQ(readFile(var_ / "status"), "version:1\nstatus:7\n");
    // Every file shows the mode the mount gives, the lock file too; no temporary file is left.
    EXPECT_EQ(readFile(var_ / "seen"), "-rwxr-xr-x .lock\n-rwxr-xr-x status\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, DuskctlModeless, ::testing::ValuesIn(kModelessFileSystems),
                         caseName);

// What runs cut short left behind goes; files that only look like it stay.
TEST_F(DuskctlStateFile, Leftovers_RemovedLookAlikesKept) {
    ASSERT_EQ(runProgram({"mkdir", "-p", dir_}).status, 0);
    for (const char* name : {".status.Ab12Cd", ".status.zz09ZZ"}) writeFile(dir_ + "/" + name, "");
    const std::string kept[] = {".status.bak", ".status.keep", ".status.abc1234", ".users.Ab12Cd",
                                "status.Ab12Cd"};
    for (const std::string& name : kept) writeFile(dir_ + "/" + name, "mine\n");

    EXPECT_EQ(runPlain().out, kStatus258);
    EXPECT_EQ(runProgram({"ls", "-A", dir_}).out,
              ".lock\n.status.abc1234\n.status.bak\n.status.keep\n.users.Ab12Cd\nstatus\n"
              "status.Ab12Cd\n");
    for (const std::string& name : kept) EXPECT_EQ(readFile(dir_ + "/" + name), "mine\n") << name;
}

TEST_F(DuskctlStateFile, FolderBlockedByAFile_StatusStillPrinted) {
    ASSERT_EQ(runProgram({"mkdir", "-p", var_ / "lib"}).status, 0);
    writeFile(dir_, "not a folder\n");
    const RunResult result = runPlain();
    EXPECT_EQ(result.out, kStatus258);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(dir_), "not a folder\n");
}

// A state folder that cannot take the new file: the run still reports the status and ends
// well, the old file stays as it was and no temporary file is left behind.
struct StateFault {
    const char* name;
    std::vector<std::string> emulator;
    bool folder;         // /var/lib/avr is there before the mounts
    bool oldFile;        // and holds a state file from an earlier run
    std::string inside;  // shell that lays out files on the namespace's own mounts first
    std::vector<std::string> limits;  // sandbox-run options that limit duskctl alone
    std::string files;   // everything under /var/lib afterwards
    std::optional<std::string> state;
};

const std::string kOldState = "version:1\nstatus:7\n";
const std::string kWriteOldState = "printf 'version:1\\nstatus:7\\n' > /var/lib/avr/status";
// Fills the folder's filesystem, then checks that not one more byte fits.
const std::string kFill =
    "{ head -c 1M /dev/zero > /var/lib/avr/filler; } 2>/dev/null\n"
    "! head -c 1 /dev/zero 2>/dev/null > /var/lib/avr/probe && rm /var/lib/avr/probe";
const std::vector<std::string> kFullTmpfs = {"--status", "258", "--tmpfs", "/var/lib/avr:16k"};

// The lock file takes an inode and no block, so a full folder still holds it.
const StateFault kStateFaults[] = {
    {"ReadOnlyFolder", {"--status", "258", "--read-only", "/var/lib/avr"}, true, true, "", {},
     "./avr\n./avr/status\n", kOldState},
    {"ReadOnlyParentWithoutFolder", {"--status", "258", "--read-only", "/var/lib"}, false, false,
     "", {}, "", std::nullopt},
    {"FullFolder", kFullTmpfs, true, false, kWriteOldState + "\n" + kFill, {},
     "./avr\n./avr/.lock\n./avr/filler\n./avr/status\n", kOldState},
    {"FullFolderWithoutOldFile", kFullTmpfs, true, false, kFill, {},
     "./avr\n./avr/.lock\n./avr/filler\n", std::nullopt},
    // Not one byte may be written, with SIGXFSZ at its default action.
    {"FileSizeLimit", k258, true, true, "", {"--fsize-limit", "0"},
     "./avr\n./avr/.lock\n./avr/status\n", kOldState},
};

void PrintTo(const StateFault& c, std::ostream* os) { *os << c.name; }

class DuskctlStateFault : public DuskctlFixture,
                          public ::testing::WithParamInterface<StateFault> {};

TEST_P(DuskctlStateFault, StatusStillReported_OldFileKeptNothingLeft) {
    const StateFault& c = GetParam();
    if (!c.limits.empty() && getenv("DUSK_TEST_WRAPPER")) {
        GTEST_SKIP() << "the limit would fall on the checker in DUSK_TEST_WRAPPER, not the program";
    }
    if (c.folder) {
        ASSERT_EQ(runProgram({"mkdir", "-p", var_ / "lib/avr"}).status, 0);
    }
    if (c.oldFile) writeFile(var_ / "lib/avr/status", kOldState);

    // What the namespace's own mounts hold is copied out to /var, which the test sees.
    const std::string seen =
        "(cd /var/lib && find . -mindepth 1 | sort) > /var/seen-files\n"
        "cp /var/lib/avr/status /var/seen-state 2>/dev/null";
    std::vector<std::string> command = installedCommand("duskctl") + std::vector<std::string>{"-d"};
    if (!c.limits.empty()) command = sandboxRun(c.limits) + command;
    const RunResult result =
        runUnder(c.emulator, betweenScripts(c.inside.empty() ? ":" : c.inside, command, seen));
    EXPECT_EQ(result.out, kTxQuery + kRx258 + kStatus258);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(log_), kRaw + kQuery + kAnswer258 + kEnd);
    EXPECT_EQ(readFile(var_ / "seen-files"), c.files);
    if (c.state) {
        EXPECT_EQ(readFile(var_ / "seen-state"), *c.state);
    } else {
        EXPECT_FALSE(fileExists(var_ / "seen-state"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DuskctlStateFault, ::testing::ValuesIn(kStateFaults), caseName);

// Runs that meet on one line. The controller answers each status query after a pause, with a
// word of its own, so that a run which took another's reply, or sent its query in the middle
// of another's exchange, shows.
struct ConcurrentCase {
    const char* name;
    int runs;
};

const ConcurrentCase kConcurrentCases[] = {{"TwoRuns", 2}, {"FourRuns", 4}};

void PrintTo(const ConcurrentCase& c, std::ostream* os) { *os << c.name; }

class DuskctlConcurrent : public DuskctlFixture,
                          public ::testing::WithParamInterface<ConcurrentCase> {};

TEST_P(DuskctlConcurrent, RunsTakeTurns_EachPrintsItsOwnReply) {
    const int runs = GetParam().runs;
    std::vector<std::string> emulator;
    std::string exchanges;
    for (int word = 1; word <= runs; ++word) {
        const std::string reply = "7F 00 00 00 0" + std::to_string(word) + " 7C";
        emulator.insert(emulator.end(), {"--reply", "+200 " + reply});
        exchanges += kQuery + "send " + reply + "\n";
    }
    // Every run started at once, each with its outputs and exit status in a file of its own.
    const std::vector<std::string> together = {
        "sh", "-c",
        "n=$1; shift; i=1\n"
        "while [ $i -le $n ]; do\n"
        "  ( \"$@\" >/var/out.$i 2>/var/err.$i; echo $? >/var/status.$i ) &\n"
        "  i=$((i + 1))\n"
        "done\n"
        "wait",
        "sh", std::to_string(runs)};
    const RunResult result = runUnder(emulator, together + installedCommand("duskctl"));
    ASSERT_EQ(result.status, 0) << result.err;

    // The queries reach the controller one run at a time, each answered before the next.
    EXPECT_EQ(readFile(log_), kRaw + exchanges + kEnd);
    std::vector<std::string> printed, expected;
    for (int i = 1; i <= runs; ++i) {
        printed.push_back(readFile(var_ / ("out." + std::to_string(i))));
        expected.push_back("AVR status : " + std::to_string(i) + "\n");
        EXPECT_EQ(readFile(var_ / ("err." + std::to_string(i))), "") << "run " << i;
        EXPECT_EQ(readFile(var_ / ("status." + std::to_string(i))), "0\n") << "run " << i;
    }
    std::sort(printed.begin(), printed.end());
    EXPECT_EQ(printed, expected);
    // The last run to get the line got the last word, and wrote the state file last.
    EXPECT_EQ(readFile(var_ / "lib/avr/status"), "version:1\nstatus:" + std::to_string(runs) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, DuskctlConcurrent, ::testing::ValuesIn(kConcurrentCases),
                         caseName);

// A line that another process keeps locked past the bound: the open fails as for a device that
// cannot be opened, after 10 seconds, and nothing goes out on the line.
TEST_F(DuskctlFixture, LineLockedPastTheBound_OpenFailsWithExit1) {
    const std::string holdLine =
        "( exec 9</dev/ttyTS0; flock 9 && : >/var/held && exec sleep 60 ) &\n"
        "holder=$!\n"
        "while [ ! -e /var/held ]; do sleep 0.05; done\n" +
        kStartClock;
    const RunResult result = runUnder(
        k258, betweenScripts(holdLine, installedCommand("duskctl") + std::vector<std::string>{"-d"},
                             kStopClock + "\nkill $holder"));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, withErrorTexts("avrOpen failure : /dev/ttyTS0 {EAGAIN}\n"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(readFile(log_), kUntouched + "exit 1\n");
    EXPECT_FALSE(fileExists(var_ / "lib/avr/status"));
    RecordProperty("elapsed_seconds", std::to_string(elapsed()));
    EXPECT_GE(elapsed(), 10 - kTickCountedEarly);
    EXPECT_LE(elapsed(), 10 + lateAllowance());
}

// getopt_long's diagnostic for an option name longer than the most one write takes: in pieces,
// but whole and before the program's own message.
TEST_F(DuskctlFixture, UnknownOptionPastTheMessageMost_DiagnosticWholeAndFirst) {
    const std::string name(6000, 'b');
    std::string diagnostic = kUnrecognizedBogus;
    diagnostic.replace(diagnostic.find("bogus"), 5, name);
    const RunResult result =
        run(Case{"", k258, {"--" + name}, "", "", 1, "", std::nullopt});
    EXPECT_EQ(result.err, expected(diagnostic, program_) + "Unknown option character '\\x0'.\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(readFile(log_), kUntouched + "exit 1\n");
}

// Without a controller device at all.
TEST(DuskctlNoDevice, EachOpenAttempt_ReportsAndRunFails) {
    REQUIRE_SANDBOX();
    ScratchDir var;
    const RunResult result = runProgram(sandboxRun({"--var", var.path()}) +
                                        installedCommand("duskctl") +
                                        std::vector<std::string>{"-c", "-c"});
    const std::string failure = withErrorTexts("avrOpen failure : /dev/ttyTS0 {ENOENT}\n");
    EXPECT_EQ(result.out, "Clearing AVR status...\nClearing AVR status...\n");
    EXPECT_EQ(result.err, failure + failure + failure);
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(fileExists(var / "lib/avr/status"));
}

}  // namespace
