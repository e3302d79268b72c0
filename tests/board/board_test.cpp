// The installed programs on the emulated board: an ARM kernel, its UART as the controller's
// line, ext4 on a virtual disk, and power that goes at an accepted sleep request or at a moment
// the test picks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "account_files.h"
#include "controller_frames.h"
#include "emulated_board.h"
#include "require.h"

namespace {

BoardPieces boardPieces() {
    const char* fetched = getenv("DUSK_BOARD_DIR");
    return {fetched && *fetched ? fetched : DUSK_BOARD_DIR, DUSK_BOARD_GLIBC, DUSK_BOARD_ROOT,
            launch(DUSK_AVR_EMU)};
}

#define REQUIRE_BOARD() REQUIRE_NOTHING_MISSING(missingBoardPiece(boardPieces()), "emulated board")

const char* endName(BoardEnd end) {
    switch (end) {
        case BoardEnd::ScriptDone:
            return "script done";
        case BoardEnd::PoweredOff:
            return "powered off";
        case BoardEnd::Cut:
            return "power cut";
        case BoardEnd::Failed:
            break;
    }
    return "failed";
}

// The board's files after the power went: the journal replayed as the next boot would.
#define EXPECT_DISK_SOUND(board)                                                            \
    do {                                                                                    \
        const RunResult check_ = (board).checkDisk();                                       \
        EXPECT_LE(check_.status, 1) << "e2fsck could not repair the disk:\n" << check_.out; \
    } while (0)

const std::string kQuery = "recv 7F FF 00 00 00 00 7C = status\n";
const std::string kClear = "recv 7F AA 00 00 00 00 7C = clear\n";
const std::string kAnswer258 = "send 7F 00 00 01 02 7C\n";
const std::string kTxQuery = "AVR->TX |7F|FF|00|00|00|00|7C|\n";
const std::string kRx258 = "AVR->RX |7F|00|00|01|02|7C|\n";
const std::string kStatus258 = "AVR status : 258\n";
const std::string kState258 = "version:1\nstatus:258\n";
const std::string kTimeout = "avrRecvPacket: timeout\n";
const std::string kSleepFailure = "duskctl error: sleep mode failure\n";
const std::string kOldState = "version:1\nstatus:7\n";

// One run of duskctl on a freshly booted board.
struct Case {
    const char* name;
    std::vector<std::string> controller;  // avr-emu options
    std::string args;                     // duskctl's arguments, as the board's shell reads them
    std::optional<std::string> oldState;  // /var/lib/avr/status before the boot
    BoardEnd end;
    // The run's outputs and exit status. When the power goes at the sleep request both outputs
    // share the console, and what reached it before the power went must begin `out`.
    std::string out, err;
    int status;
    std::string report;   // what the controller received and sent
    std::string state;    // /var/lib/avr/status afterwards
    double guestSeconds;  // at least this long on the board's clock: deadlines and pauses
};

const std::vector<std::string> k258 = {"--status", "258"};

const Case kCases[] = {
    {"StatusReadTraced", k258, "-d", kOldState, BoardEnd::ScriptDone,
     kTxQuery + kRx258 + kStatus258, "", 0, kQuery + kAnswer258, kState258, 0},
    // Version 0 after the one-second deadline, counted in the board's own clock ticks.
    {"SilentController",
     {"--silent"},
     "-d",
     std::nullopt,
     BoardEnd::ScriptDone,
     kTxQuery + "AVR status : 0\n",
     kTimeout,
     0,
     kQuery,
     "version:0\nstatus:0\n",
     1.0},
    {"ClearThenSleepStayingAwake",
     {"--status", "258", "--stay-awake"},
     "-c 30",
     kOldState,
     BoardEnd::ScriptDone,
     "Clearing AVR status...\n" + kStatus258,
     kSleepFailure,
     0,
     kClear + kQuery + kAnswer258 + "recv 7F 55 1E 00 00 00 7C = sleep 30\n",
     kState258,
     1.0},
    {"SleepPowersOff", k258, "-d 300", kOldState, BoardEnd::PoweredOff,
     kTxQuery + kRx258 + "Entering avr sleep mode for 300 seconds\n" +
         "AVR->TX |7F|55|2C|01|00|00|7C|\n",
     "", -1, kQuery + kAnswer258 + "recv 7F 55 2C 01 00 00 7C = sleep 300\npower off\n", kOldState,
     0},
    {"SleepVersion0PowersOff",
     {"--silent"},
     "-d 30",
     kOldState,
     BoardEnd::PoweredOff,
     kTxQuery + kTimeout + "Entering avr sleep mode for 30 seconds\nAVR->TX |7E|1E|00|00|00|7F|\n",
     "",
     -1,
     kQuery + "recv 7E 1E 00 00 00 7F = sleep-v0 30\npower off\n",
     kOldState,
     0},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Seconds between two readings of /proc/uptime, "start end".
double elapsed(const std::string& readings) {
    std::istringstream in(readings);
    double start = 0, end = 0;
    in >> start >> end;
    return end - start;
}

class BoardDuskctl : public ::testing::TestWithParam<Case> {};

TEST_P(BoardDuskctl, MatchesExpectedOutputsAndDisk) {
    REQUIRE_BOARD();
    const Case& c = GetParam();
    EmulatedBoard board(boardPieces());
    if (c.oldState) board.putFile("/var/lib/avr/status", *c.oldState);

    // Through the console when the power goes, which keeps what was printed before; into files
    // otherwise, to tell the outputs apart.
    const std::string uptime = "cut -d' ' -f1 /proc/uptime";
    const std::string script =
        c.end == BoardEnd::PoweredOff
            ? "duskctl " + c.args + "\n"
            : "start=$(" + uptime + ")\nduskctl " + c.args +
                  " >/out/stdout 2>/out/stderr\necho $? >/out/status\necho \"$start $(" + uptime +
                  ")\" >/out/clock\n";
    const BoardRun run = board.boot({script, c.controller});
    ASSERT_EQ(run.end, c.end) << endName(run.end) << "\n" << run.problem << run.console;
    RecordProperty("boot_seconds", std::to_string(run.bootSeconds));

    EXPECT_EQ(run.report, c.report);
    if (c.end == BoardEnd::ScriptDone) {
        EXPECT_EQ(run.status, 0) << run.console;
        EXPECT_EQ(run.outputs.at("stdout"), c.out);
        EXPECT_EQ(run.outputs.at("stderr"), c.err);
        EXPECT_EQ(run.outputs.at("status"), std::to_string(c.status) + "\n");
        const double guest = elapsed(run.outputs.at("clock"));
        RecordProperty("guest_seconds", std::to_string(guest));
        EXPECT_GE(guest, c.guestSeconds);
        EXPECT_LT(guest, c.guestSeconds + 1.5) << "a deadline or pause ran long";
        EXPECT_EQ(board.checkDisk().status, 0) << "the board shut down with its disk unclean";
    } else {
        EXPECT_EQ(c.out.substr(0, run.console.size()), run.console) << "console:\n" << run.console;
        RecordProperty("console_complete", run.console == c.out ? "yes" : "no");
        EXPECT_DISK_SOUND(board);
    }
    EXPECT_EQ(board.readFile("/var/lib/avr/status"), c.state);
    // Beside the state file only the lock file that runs take turns at, once a run has written.
    std::vector<std::string> left = board.listFolder("/var/lib/avr");
    std::erase(left, std::string(".lock"));
    EXPECT_EQ(left, std::vector<std::string>{"status"}) << "a temporary file is left";
}

constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Cases, BoardDuskctl, ::testing::ValuesIn(kCases), caseName);

// What another program wrote just before the sleep request is on the disk after the power
// went: duskctl flushes every file system first. Both kinds of sleep frame.
struct SleepCase {
    const char* name;
    std::vector<std::string> controller;
    std::string request;  // what the controller receives last
};

const SleepCase kSleepCases[] = {
    {"StandardFrame", k258, "recv 7F 55 2C 01 00 00 7C = sleep 300\n"},
    {"Version0Frame", {"--silent"}, "recv 7E 2C 01 00 00 7F = sleep-v0 300\n"},
};

void PrintTo(const SleepCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardSleepKeepsData : public ::testing::TestWithParam<SleepCase> {};

TEST_P(BoardSleepKeepsData, NoteWrittenJustBefore_IsOnTheDiskAfterThePowerWent) {
    REQUIRE_BOARD();
    const SleepCase& c = GetParam();
    EmulatedBoard board(boardPieces());
    const BoardRun run =
        board.boot({"echo \"precious data\" >/var/lib/notes.txt\nduskctl 300\n", c.controller});
    ASSERT_EQ(run.end, BoardEnd::PoweredOff) << endName(run.end) << "\n" << run.problem;
    EXPECT_TRUE(run.report.ends_with(c.request + "power off\n")) << run.report;
    EXPECT_DISK_SOUND(board);
    EXPECT_EQ(board.readFile("/var/lib/notes.txt"), std::string("precious data\n"));
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardSleepKeepsData, ::testing::ValuesIn(kSleepCases), caseName);

// Line settings that nothing on the board would choose, as `stty` arguments. Each must come
// back as it was after a run; during the run the line is raw 115200 8N1.
const char* const kUnusualSettings[] = {
    "19200 cs7 parenb parodd cstopb -hupcl crtscts ixon ixoff -icanon min 4 time 2 -echo",
    "1200 cs5 -parenb -cstopb hupcl -crtscts -ixon -isig -opost inlcr igncr -icrnl",
    "57600 cs6 parenb -parodd cmspar -cread icanon echo echoe intr ^T eof ^B",
};
// busybox `stty -g` for the settings duskctl applies: iflag:oflag:cflag:lflag, then every
// control character, all zero; cflag is B115200 | CS8 | CREAD | CLOCAL.
const std::string kRawLine = [] {
    std::string text = "0:0:18b2:0";
    for (int i = 0; i < 32; ++i) text += ":0";
    return text + "\n";
}();

TEST(BoardLine, UnusualSettings_SameAfterRunAndRawDuringIt) {
    REQUIRE_BOARD();
    EmulatedBoard board(boardPieces());
    // While duskctl waits out its pause after the sleep request, a watcher takes the line's
    // settings as soon as they change.
    std::string script = "line=/dev/ttyTS0\n";
    for (const char* settings : kUnusualSettings) {
        script += std::string("stty -F $line ") + settings + " || echo \"stty failed\"\n" +
                  "before=$(stty -F $line -g)\necho \"$before\" >>/out/before\n" +
                  "(for i in $(seq 600); do\n"
                  "    now=$(stty -F $line -g)\n"
                  "    [ \"$now\" != \"$before\" ] && { echo \"$now\" >>/out/during; exit; }\n"
                  " done; echo unchanged >>/out/during) &\n" +
                  "duskctl 30 >>/out/runs 2>&1\nwait\nstty -F $line -g >>/out/after\n";
    }
    const BoardRun run = board.boot({script, {"--status", "258", "--stay-awake"}});
    ASSERT_EQ(run.end, BoardEnd::ScriptDone) << run.problem;
    EXPECT_EQ(run.console, "");

    const size_t runs = std::size(kUnusualSettings);
    std::string runsOut, report, raw;
    for (size_t i = 0; i < runs; ++i) {
        runsOut += kSleepFailure + kStatus258;
        report += kQuery + kAnswer258 + "recv 7F 55 1E 00 00 00 7C = sleep 30\n";
        raw += kRawLine;
    }
    EXPECT_EQ(run.outputs.at("runs"), runsOut);
    EXPECT_EQ(run.report, report);
    EXPECT_EQ(run.outputs.at("during"), raw);
    EXPECT_EQ(run.outputs.at("after"), run.outputs.at("before"));
    const std::vector<std::string> before = splitWords(run.outputs.at("before"));
    EXPECT_EQ(std::set<std::string>(before.begin(), before.end()).size(), runs)
        << "the settings must differ from each other:\n"
        << run.outputs.at("before");
    EXPECT_EQ(std::count(before.begin(), before.end(), kRawLine.substr(0, kRawLine.size() - 1)), 0);
}

// What e2fsck did beyond its passes and its summary: "recovering journal", orphans cleared.
std::string fsckNotes(const std::string& output) {
    std::string notes;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.rfind("Pass ", 0) == 0 ||
            line.find(" files (") != std::string::npos)
            continue;
        const size_t colon = line.find(".img: ");
        notes += (notes.empty() ? "" : ", ") +
                 (colon == std::string::npos ? line : line.substr(colon + 6));
    }
    return notes.empty() ? "clean" : notes;
}

// What the console showed of a loop of runs: the loop prints "loop UPTIME" at its start, then
// "begin N" before and "run N STATUS UPTIME" after each run, UPTIME being the board's clock.
struct LoopSeen {
    double start = -1;
    int begun = 0;
    std::vector<int> statuses;  // of the runs that ended
    std::vector<double> ends;   // the board's clock at their ends
    int done() const { return static_cast<int>(statuses.size()); }
};

LoopSeen loopSeen(const std::string& console) {
    static const std::regex loop("loop ([0-9.]+)"), begin("begin ([0-9]+)"),
        end("run ([0-9]+) ([0-9]+) ([0-9.]+)");
    LoopSeen seen;
    std::istringstream lines(console);
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, loop)) {
            seen.start = std::stod(match[1]);
        } else if (std::regex_match(line, match, begin)) {
            seen.begun = std::stoi(match[1]);
        } else if (std::regex_match(line, match, end)) {
            seen.statuses.push_back(std::stoi(match[2]));
            seen.ends.push_back(std::stod(match[3]));
        }
    }
    return seen;
}

// A loop script: `step COMMAND` runs the program between its markers. body repeats for ever,
// or `rounds` times.
std::string loopScript(const std::string& body, int rounds = 0) {
    return "read up idle </proc/uptime\necho \"loop $up\"\nn=0\n"
           "step() {\n    n=$((n + 1))\n    echo \"begin $n\"\n    \"$@\" >/dev/null\n"
           "    status=$?\n    read up idle </proc/uptime\n    echo \"run $n $status $up\"\n}\n" +
           (rounds > 0 ? "for round in $(seq " + std::to_string(rounds) + "); do\n"
                       : std::string("while :; do\n")) +
           body + "done\n";
}

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

// What a cut found: a line for the output, and whether it landed inside a rebuild, while a new
// file was being written.
struct CutFound {
    std::string text;
    bool inside = false;
};

// Power cuts: the board runs a program in a loop and loses power at moments spread over a few
// of its runs, timed on a boot before. After each cut the journal is replayed and every file the
// program writes must be whole: the one before the loop, or one that a run wrote. Each boot
// starts from what the last cut left. Some cuts must have landed inside a rebuild: cuts that all
// fell between runs would pass whatever the programs did.
class BoardPowerCut : public ::testing::Test {
  protected:
    static constexpr int kCuts = 8;
    static constexpr int kInside = 2;     // cuts that must land inside a rebuild
    static constexpr int kMaxCuts = 16;   // cuts past kCuts only until kInside are inside
    static constexpr int kTimedRuns = 4;  // on the boot that times the runs
    static constexpr double kSpread = 2;  // runs the cuts are spread over, from the second on
    // A flash card's pace: a sync waits for the disk long enough for cuts to find it waiting.
    static constexpr int kDiskRequestsPerSecond = 10;

    void SetUp() override {
        REQUIRE_BOARD();
        const char* seed = getenv("DUSK_BOARD_SEED");
        seed_ = seed && *seed ? static_cast<unsigned>(strtoul(seed, nullptr, 10))
                              : std::random_device()();
        RecordProperty("seed", std::to_string(seed_));
    }

    // Times kTimedRuns runs of body (which runs the program bodyRuns times) on a boot of their
    // own; then boots with body looping for ever and cuts the power, kCuts times or until kInside
    // cuts landed inside a rebuild, with check looking at the disk after each cut.
    void cutRepeatedly(const std::string& body, int bodyRuns,
                       const std::vector<std::string>& controller,
                       const std::function<CutFound(const LoopSeen&, const BoardRun&)>& check) {
        BoardBoot boot{loopScript(body, kTimedRuns / bodyRuns), controller};
        boot.diskRequestsPerSecond = kDiskRequestsPerSecond;
        const BoardRun timed = board_.boot(boot);
        ASSERT_EQ(timed.end, BoardEnd::ScriptDone) << endName(timed.end) << "\n" << timed.problem;
        const LoopSeen timing = loopSeen(timed.console);
        ASSERT_EQ(timing.statuses, std::vector<int>(kTimedRuns, 0)) << timed.console;
        // The first run reads the databases from the disk; the later ones from the cache.
        firstRun_ = timing.ends[0] - timing.start;
        laterRun_ = (timing.ends.back() - timing.ends[0]) / (kTimedRuns - 1);

        // Timed from the second run's start, which the console shows: the boot's time and the
        // first run's vary too much from boot to boot to aim at a run from the script's start.
        std::mt19937 random(seed_);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int cut = 0; cut < kCuts || (inside_ < kInside && cut < kMaxCuts); ++cut) {
            // One moment in each of kCuts even parts of the runs, then again.
            const double after = (cut % kCuts + unit(random)) / kCuts * kSpread * laterRun_;
            boot.script = loopScript(body);
            boot.cutAfterSeconds = after;
            boot.cutAfterLine = "begin 2";
            const BoardRun run = board_.boot(boot);
            ASSERT_EQ(run.end, BoardEnd::Cut) << endName(run.end) << "\n" << run.problem;
            const LoopSeen loop = loopSeen(run.console);
            for (const int status : loop.statuses)
                EXPECT_EQ(status, 0) << "a run failed before cut " << cut << ":\n" << run.console;
            const RunResult fsck = board_.checkDisk();
            ASSERT_LE(fsck.status, 1) << "e2fsck could not repair the disk:\n" << fsck.out;
            SCOPED_TRACE("cut " + std::to_string(cut) + " " + std::to_string(after) +
                         " s into run 2, " + std::to_string(loop.done()) + " runs done, seed " +
                         std::to_string(seed_));
            const CutFound found = check(loop, run);
            inside_ += found.inside;
            char moment[32];
            snprintf(moment, sizeof moment, "%.2f", after);
            found_.push_back(std::string(moment) + " s into run 2, " + std::to_string(loop.done()) +
                             " runs done, e2fsck: " + fsckNotes(fsck.out) + "; found " +
                             found.text + (found.inside ? "; INSIDE a rebuild" : ""));
        }
        EXPECT_GE(inside_, kInside) << "too few cuts landed inside a rebuild";
    }

    // A line for the test's output: the runs' times and what each cut found.
    void summarize(const std::string& program) {
        std::ostringstream text;
        text << program << ": " << found_.size() << " cuts, " << inside_
             << " inside a rebuild (seed " << seed_ << "); a run took " << firstRun_ << " s first, "
             << laterRun_ << " s after";
        for (size_t i = 0; i < found_.size(); ++i) text << "\n  cut " << i << ": " << found_[i];
        std::cout << text.str() << std::endl;
        RecordProperty("cuts", text.str());
    }

    // Temporary files of the given ones that a cut left in folder, .NAME.XXXXXX. Those not there
    // after the cut before are this boot's: a rebuild had its file on the disk when the power went.
    std::pair<size_t, size_t> leftovers(const std::string& folder,
                                        const std::set<std::string>& files) {
        std::set<std::string> now;
        for (const std::string& name : board_.listFolder(folder))
            for (const std::string& file : files)
                if (name.rfind("." + file + ".", 0) == 0 && name.size() == file.size() + 8)
                    now.insert(name);
        size_t fresh = 0;
        for (const std::string& name : now) fresh += !leftovers_.count(name);
        leftovers_ = now;
        return {now.size(), fresh};
    }

    unsigned seed_ = 0;
    EmulatedBoard board_{boardPieces()};
    double firstRun_ = 0, laterRun_ = 0;
    int inside_ = 0;
    std::vector<std::string> found_;
    std::set<std::string> leftovers_;
};

TEST_F(BoardPowerCut, DuskctlInALoop_StateFileOldOrNew) {
    // Every query gets another status word, so every run writes another state file.
    constexpr int kFirstStatus = 1000000, kReplies = 400;
    std::vector<std::string> controller;
    for (int i = 1; i <= kReplies; ++i) {
        controller.push_back("--reply");
        controller.push_back(hexBytes(encodeReply(kFirstStatus + i)));
    }
    board_.putFile("/var/lib/avr/status", kOldState);

    const std::regex written("version:1\nstatus:([0-9]+)\n");
    cutRepeatedly(
        "    step duskctl\n", 1, controller, [&](const LoopSeen& loop, const BoardRun& run) {
            const std::optional<std::string> state = board_.readFile("/var/lib/avr/status");
            const auto [temporary, fresh] = leftovers("/var/lib/avr", {"status"});
            CutFound found;
            if (!state) {
                ADD_FAILURE() << "the state file is gone";
                return found;
            }
            std::smatch match;
            const bool old = *state == kOldState;
            const int status = std::regex_match(*state, match, written) ? std::stoi(match[1]) : 0;
            const bool new_ = status > kFirstStatus && status <= kFirstStatus + kReplies;
            EXPECT_TRUE(old || new_) << "state file broken: \"" << *state << "\"";
            // The controller had answered a run that had not ended, and its state file was not yet
            // on the disk: the power went while that run saved it.
            const int replies = occurrences(run.report, "send ");
            const bool saving = replies > loop.done() && status != kFirstStatus + replies;
            found.inside = saving || fresh > 0;
            found.text =
                (old    ? "the old state file"
                 : new_ ? "the state file of reply " + std::to_string(status - kFirstStatus)
                        : std::string("a BROKEN state file")) +
                ", " + std::to_string(temporary) + " temporary files" +
                (saving ? ", run " + std::to_string(replies) + " answered, its file not saved"
                        : "");
            return found;
        });
    summarize("duskctl");
}

Entries numbered(uint32_t first, uint32_t count, const char* format) {
    Entries entries;
    char name[32];
    for (uint32_t i = 0; i < count; ++i) {
        snprintf(name, sizeof name, format, i);
        entries.push_back({first + i, name});
    }
    return entries;
}

TEST_F(BoardPowerCut, FtpnamesInALoop_EachTableOldOrRebuilt) {
    // Two account databases of different sizes and names; the loop swaps them between runs, so
    // that run N writes the tables of database A when N is odd and of B when it is even.
    const Entries usersA = numbered(1000, 20000, "ua%05u"),
                  usersB = numbered(1000, 21000, "userb%05u");
    const Entries groupsA = numbered(1000, 2000, "ga%04u"),
                  groupsB = numbered(1000, 2500, "groupb%04u");
    board_.putFile("/db/a/passwd", passwdOf(usersA));
    board_.putFile("/db/a/group", groupOf(groupsA));
    board_.putFile("/db/b/passwd", passwdOf(usersB));
    board_.putFile("/db/b/group", groupOf(groupsB));
    const std::string oldUsers = tableOf({{0, "olduser"}}), oldGroups = tableOf({{0, "oldgroup"}});
    board_.putFile("/var/adm/ftp/users", oldUsers);
    board_.putFile("/var/adm/ftp/groups", oldGroups);
    const std::string body =
        "    for db in a b; do\n"
        "        umount /etc/passwd /etc/group\n"
        "        mount --bind /disk/db/$db/passwd /etc/passwd\n"
        "        mount --bind /disk/db/$db/group /etc/group\n"
        "        step ftpnames\n    done\n";

    const std::map<std::string, std::string> usersTables = {
        {oldUsers, "old"}, {tableOf(usersA), "A"}, {tableOf(usersB), "B"}};
    const std::map<std::string, std::string> groupsTables = {
        {oldGroups, "old"}, {tableOf(groupsA), "A"}, {tableOf(groupsB), "B"}};
    cutRepeatedly(body, 2, {}, [&](const LoopSeen& loop, const BoardRun&) {
        // The run under way, if any, and the database it was reading.
        const int running = loop.begun > loop.done() ? loop.begun : 0;
        const std::string database = running % 2 ? "A" : "B";
        CutFound found;
        bool rebuilt = true;  // both tables are the running one's
        for (const auto& [path, tables] : {std::pair{"/var/adm/ftp/users", &usersTables},
                                           {"/var/adm/ftp/groups", &groupsTables}}) {
            const std::optional<std::string> table = board_.readFile(path);
            if (!table) {
                ADD_FAILURE() << path << " is gone";
                return found;
            }
            const auto known = tables->find(*table);
            EXPECT_NE(known, tables->end())
                << path << " broken: " << table->size() << " bytes, none of the expected tables";
            const std::string name = known == tables->end() ? "BROKEN" : known->second;
            rebuilt = rebuilt && name == database;
            found.text += std::string(path).substr(13) + " " + name + ", ";
        }
        const auto [temporary, fresh] = leftovers("/var/adm/ftp", {"users", "groups"});
        found.inside = (running && !rebuilt) || fresh > 0;
        found.text += std::to_string(temporary) + " temporary files" +
                      (running ? ", run " + std::to_string(running) + " under way" : "");
        return found;
    });
    summarize("ftpnames");
}

// Boards that boot as a Buildroot image does: BusyBox init runs rcS and the start scripts, then
// the test's script; the programs and scripts are installed as the Buildroot package installs
// them (the install, the sysv component, the inittab line).
BoardPieces busyboxPieces() {
    BoardPieces pieces = boardPieces();
    pieces.programs = DUSK_BOARD_SYSV_ROOT;
    return pieces;
}

const Entries kBootUsers = {{0, "root"}, {1000, "alice"}};
const Entries kBootGroups = {{0, "root"}, {100, "users"}};

// An account change made as BusyBox's tools make it: each database changed is written to
// NAME+ and renamed over NAME. The tables must follow within two seconds.
struct AccountChange {
    const char* name;
    std::optional<Entries> users, groups;  // the databases after the change, when changed
};

const Entries kWithBob = {{0, "root"}, {1000, "alice"}, {1001, "bob"}};
const Entries kWithBobGroup = {{0, "root"}, {100, "users"}, {1001, "bob"}};
const AccountChange kAccountChanges[] = {
    // adduser bob: his group first, then the user (and shadow, which is no database here).
    {"adduser", kWithBob, kWithBobGroup},
    {"addgroup", std::nullopt, Entries{{0, "root"}, {100, "users"}, {1001, "bob"}, {2000, "ftp"}}},
    // deluser alice: the user and her membership.
    {"deluser", Entries{{0, "root"}, {1001, "bob"}}, std::nullopt},
};

constexpr const char* kUptime = "$(cut -d' ' -f1 /proc/uptime)";

// A table as expected, or its size and first differing slot: tables are mostly zeros.
::testing::AssertionResult sameTable(const std::string& table, const Entries& entries) {
    const std::string expected = tableOf(entries);
    if (table == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < table.size() && at < expected.size() && table[at] == expected[at]) ++at;
    return ::testing::AssertionFailure()
           << table.size() << " bytes where " << expected.size() << " were expected; slot "
           << at / 9 << " differs: \"" << table.substr(at / 9 * 9, 8) << "\" where \""
           << expected.substr(at / 9 * 9, 8) << "\" was expected";
}

TEST(BoardBusyBoxInit, BootThenAccountChanges_TablesFollowWithinTwoSeconds) {
    REQUIRE_BOARD();
    EmulatedBoard board(busyboxPieces(), BoardInit::BusyBox);
    board.putFile("/etc/passwd", passwdOf(kBootUsers));
    board.putFile("/etc/group", groupOf(kBootGroups));
    std::string script =
        "cp /var/lib/avr/status /out/boot-state\ncp /var/adm/ftp/users /out/boot-users\n"
        "cp /var/adm/ftp/groups /out/boot-groups\n"
        // The watcher the PID file names, its messages going to syslog through logger.
        "watcher=$(cat /var/run/ftpnames.pid)\n"
        "echo \"$(readlink /proc/$watcher/exe) $(readlink /proc/$watcher/fd/2 | cut -c1-5)"
        " $(pidof logger >/dev/null && echo logger)\" >/out/watcher\n";
    Entries users = kBootUsers, groups = kBootGroups;
    for (const AccountChange& change : kAccountChanges) {
        const std::string steps = std::string("/steps/") + change.name;
        if (change.users) users = *change.users;
        if (change.groups) groups = *change.groups;
        board.putFile(steps + "/users", tableOf(users));
        board.putFile(steps + "/groups", tableOf(groups));
        script += std::string("start=") + kUptime + "\n";
        // The group first, as adduser adds it before the user.
        if (change.groups) {
            board.putFile(steps + "/group", groupOf(*change.groups));
            script += "cp " + steps + "/group /etc/group+ && mv -f /etc/group+ /etc/group\n";
        }
        if (change.users) {
            board.putFile(steps + "/passwd", passwdOf(*change.users));
            script += "cp " + steps + "/passwd /etc/passwd+ && mv -f /etc/passwd+ /etc/passwd\n";
        }
        script += "i=0\nuntil cmp -s /var/adm/ftp/users " + steps +
                  "/users && cmp -s /var/adm/ftp/groups " + steps +
                  "/groups; do\n    i=$((i + 1))\n    [ $i -gt 100 ] && break\n"
                  "    usleep 50000\ndone\n" +
                  "echo \"$start " + kUptime + "\" >/out/" + change.name + "-clock\n" +
                  "cp /var/adm/ftp/users /out/" + change.name + "-users\n" +
                  "cp /var/adm/ftp/groups /out/" + change.name + "-groups\n";
    }
    const BoardRun run = board.boot({script, k258});
    ASSERT_EQ(run.end, BoardEnd::ScriptDone) << endName(run.end) << "\n" << run.problem;
    RecordProperty("boot_seconds", std::to_string(run.bootSeconds));
    EXPECT_EQ(run.status, 0) << run.console;

    // At boot: the state recorded, both tables built.
    EXPECT_EQ(run.outputs.at("boot-state"), kState258);
    EXPECT_TRUE(sameTable(run.outputs.at("boot-users"), kBootUsers));
    EXPECT_TRUE(sameTable(run.outputs.at("boot-groups"), kBootGroups));
    EXPECT_EQ(run.outputs.at("watcher"), "/usr/sbin/ftpnames-watch pipe: logger\n");
    users = kBootUsers, groups = kBootGroups;
    for (const AccountChange& change : kAccountChanges) {
        SCOPED_TRACE(change.name);
        if (change.users) users = *change.users;
        if (change.groups) groups = *change.groups;
        EXPECT_TRUE(sameTable(run.outputs.at(std::string(change.name) + "-users"), users));
        EXPECT_TRUE(sameTable(run.outputs.at(std::string(change.name) + "-groups"), groups));
        const double took = elapsed(run.outputs.at(std::string(change.name) + "-clock"));
        RecordProperty(std::string(change.name) + "_seconds", std::to_string(took));
        EXPECT_LT(took, 2.0) << "the tables followed too late";
    }
    // The plain power-off after the script sent nothing and left the disk clean.
    EXPECT_EQ(run.report, kQuery + kAnswer258);
    EXPECT_FALSE(board.needsRecovery());
    EXPECT_EQ(board.checkDisk().status, 0) << "the board shut down with its disk unclean";
}

// A request nothing would send, or that a reboot under way would send, is refused with nothing
// recorded: the board would stay off until someone came to it, or sleep instead of rebooting.
struct RefusedRequest {
    const char* name;
    const char* setUp;  // shell steps that make the board so, and after the try undo them
    const char* undo;
    const char* said;
};
const char* const kSendLineMissing =
    "duskctl-sleep: nothing would send the request: /etc/inittab needs "
    "\"::shutdown:/usr/sbin/duskctl-sleep send\" on the line right after "
    "\"::shutdown:/bin/umount -a -r\", neither command on any other line, and no line ending "
    "in a backslash; no request was recorded\n";
const RefusedRequest kRefusedRequests[] = {
    {"NoSendLine", "grep -v -x -F \"$send\" /etc/inittab.saved >/etc/inittab",
     "cp /etc/inittab.saved /etc/inittab", kSendLineMissing},
    {"SendLineBeforeRcK",
     "{ echo \"$send\"; grep -v -x -F \"$send\" /etc/inittab.saved; } >/etc/inittab",
     "cp /etc/inittab.saved /etc/inittab", kSendLineMissing},
    {"FolderOnItsOwnFileSystem", "mount -t tmpfs -o mode=0700 tmpfs /var/lib/duskctl",
     "umount /var/lib/duskctl",
     "duskctl-sleep: /var/lib/duskctl is not on the root file system, which alone stays "
     "readable after unmounting; no request was recorded\n"},
    {"ShutdownUnderWay", "rm /var/run/duskctl-sleep.ready", ": >/var/run/duskctl-sleep.ready",
     "duskctl-sleep: the duskctl start script has not run since boot, or a shutdown is under "
     "way; no request was recorded\n"},
};

// A reboot sends nothing: not a request that a power-off which never came left behind (the
// start script removes it), nor bad numbers or refused requests, which leave the board running.
TEST(BoardBusyBoxInit, StaleRequestBadNumbersAndRefusedRequestsThenReboot_NothingSent) {
    REQUIRE_BOARD();
    EmulatedBoard board(busyboxPieces(), BoardInit::BusyBox);
    board.putFile("/var/lib/duskctl/sleep", "300\n");
    std::string script =
        "ls -A /var/lib/duskctl\nfor seconds in abc 0 010 ''; do\n"
        "    duskctl-sleep \"$seconds\" 2>&1\n    echo \"still up after '$seconds': $?\"\n"
        "done\ncp /etc/inittab /etc/inittab.saved\n"
        "send=$(grep -x '::shutdown:.*/duskctl-sleep send' /etc/inittab)\n";
    for (const RefusedRequest& refused : kRefusedRequests)
        script += std::string(refused.setUp) + "\nduskctl-sleep 60 2>&1\necho \"still up, " +
                  refused.name + ": $? $(ls -A /var/lib/duskctl)\"\n" + refused.undo + "\n";
    const BoardRun run = board.boot({script + "rm /etc/inittab.saved\nreboot\nsleep 600\n", k258});
    ASSERT_EQ(run.end, BoardEnd::ScriptDone) << endName(run.end) << "\n" << run.problem
                                             << run.console << run.report;
    std::string said;
    for (const char* seconds : {"abc", "0", "010", ""})
        said += std::string("duskctl-sleep: '") + seconds +
                "' is not a number of seconds from 1 to 2147483647; no request was recorded\n" +
                "still up after '" + seconds + "': 1\n";
    for (const RefusedRequest& refused : kRefusedRequests)
        said += std::string(refused.said) + "still up, " + refused.name + ": 1 \n";
    EXPECT_EQ(run.console.substr(0, said.size()), said) << run.console;
    EXPECT_NE(run.console.find("Stopping ftpnames: OK"), std::string::npos) << run.console;
    EXPECT_NE(run.console.find("Requesting system reboot"), std::string::npos) << run.console;
    EXPECT_EQ(run.report, kQuery + kAnswer258);
    EXPECT_EQ(board.listFolder("/var/lib/duskctl"), std::vector<std::string>{});
    EXPECT_EQ(board.checkDisk().status, 0) << "the board shut down with its disk unclean";
}

// After duskctl-sleep 300 under either init: the boot's status query, the one duskctl-sleep
// makes to try the line before it records the request, then the one the sending run makes
// before its one request; the root left read-only and clean, with the note written just before
// the request on it.
void expectOneSleepFrameAfterUnmounting(EmulatedBoard& board, const BoardRun& run) {
    EXPECT_EQ(run.report, kQuery + kAnswer258 + kQuery + kAnswer258 + kQuery + kAnswer258 +
                              "recv 7F 55 2C 01 00 00 7C = sleep 300\npower off\n");
    EXPECT_FALSE(board.needsRecovery()) << "the root was still mounted read-write";
    const RunResult check = board.checkDisk();
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(board.readFile("/var/lib/notes.txt"), std::string("precious data\n"));
}

// duskctl-sleep 300: the start scripts stop, every file system is unmounted or read-only, then
// exactly one sleep frame goes out and the power goes; the disk needs no recovery and holds
// what was written just before.
TEST(BoardBusyBoxInit, SleepAfterCleanShutdown_OneFrameAfterUnmounting) {
    REQUIRE_BOARD();
    EmulatedBoard board(busyboxPieces(), BoardInit::BusyBox);
    board.putFile("/var/lib/avr/status", kOldState);
    const BoardRun run = board.boot({"echo \"precious data\" >/var/lib/notes.txt\n"
                                     "duskctl-sleep 300\necho \"duskctl-sleep $?\"\nsleep 600\n",
                                     k258});
    ASSERT_EQ(run.end, BoardEnd::PoweredOff) << endName(run.end) << "\n" << run.problem
                                             << run.console;
    RecordProperty("boot_seconds", std::to_string(run.bootSeconds));
    RecordProperty("shutdown_seconds", std::to_string(run.scriptSeconds));
    EXPECT_EQ(run.console.rfind("duskctl-sleep 0\n", 0), 0u) << run.console;
    EXPECT_NE(run.console.find("Stopping ftpnames: OK"), std::string::npos) << run.console;
    expectOneSleepFrameAfterUnmounting(board, run);
    // The state file as the boot's run wrote it; the sending run found the root read-only.
    EXPECT_EQ(board.readFile("/var/lib/avr/status"), kState258);
}

// Boards that boot as a Buildroot image with sysvinit does: sysvinit as PID 1 with sysvinit's
// inittab (runlevel 3's rcS; rcK, swapoff -a, umount -a -r in runlevels 0 and 6), the programs
// installed as for BusyBox init, and the send line after the unmount in runlevel 0 alone.
BoardPieces sysvinitPieces() {
    BoardPieces pieces = boardPieces();
    pieces.programs = DUSK_BOARD_SYSVINIT_ROOT;
    return pieces;
}

#define REQUIRE_SYSVINIT_BOARD()                                                           \
    REQUIRE_NOTHING_MISSING(missingBoardPiece(sysvinitPieces(), BoardInit::Sysvinit), \
                            "emulated board with sysvinit")

// sysvinit's own init as PID 1 (not a link to busybox), told on the console: a stop ends the
// script before its files come back.
const char* const kSysvinitInitCheck =
    "[ \"$(readlink /proc/1/exe)\" = /sbin/init ] && [ ! -L /sbin/init ] &&\n"
    "    ! cmp -s /sbin/init /bin/busybox && echo \"PID 1 is sysvinit\"\n";

// What the boot left on the disk: the state file recorded, both tables built.
void expectSysvinitBooted(EmulatedBoard& board) {
    EXPECT_EQ(board.readFile("/var/lib/avr/status"), kState258);
    EXPECT_TRUE(sameTable(board.readFile("/var/adm/ftp/users").value_or(""), kBootUsers));
    EXPECT_TRUE(sameTable(board.readFile("/var/adm/ftp/groups").value_or(""), kBootGroups));
}

// sysvinit's own "Switching to runlevel" goes to the console without waiting, and a busy
// console drops it; rcK sources this start script, which says the runlevel in a write that waits.
void sayRunlevelAtStop(EmulatedBoard& board) {
    board.putFile("/etc/init.d/S99say-runlevel.sh",
                  "if [ \"$1\" = stop ]; then echo \"stopping for runlevel $RUNLEVEL\"; fi\n");
}

// How a board that has no sleep request pending goes down: it must send nothing.
struct SysvinitStop {
    const char* name;
    const char* command;
    const char* said;  // what the shutdown prints on the console on the way
};

// By their paths: the board's busybox shell would run its own applets, which only signal PID 1.
const SysvinitStop kSysvinitStops[] = {
    {"Reboot", "/sbin/reboot", "stopping for runlevel 6"},
    {"PowerOff", "/sbin/poweroff", "stopping for runlevel 0"},
};

void PrintTo(const SysvinitStop& c, std::ostream* os) {
    *os << c.name;
}

class BoardSysvinitStop : public ::testing::TestWithParam<SysvinitStop> {};

// Boots with a stale request (left by a power-off that never came), tries a request with the
// send line taken out of the inittab, which must be refused with the board running, then
// stops: neither the stale request nor the refused one is sent.
TEST_P(BoardSysvinitStop, StaleRequestAndRequestWithoutSendLine_NothingSent) {
    REQUIRE_SYSVINIT_BOARD();
    const SysvinitStop& c = GetParam();
    EmulatedBoard board(sysvinitPieces(), BoardInit::Sysvinit);
    sayRunlevelAtStop(board);
    board.putFile("/etc/passwd", passwdOf(kBootUsers));
    board.putFile("/etc/group", groupOf(kBootGroups));
    board.putFile("/var/lib/duskctl/sleep", "300\n");
    const std::string script =
        std::string(kSysvinitInitCheck) +
        "echo \"left at boot: $(ls -A /var/lib/duskctl)\"\n"
        "cp /etc/inittab /etc/inittab.saved\n"
        "grep -v ':duskctl-sleep send$' /etc/inittab.saved | grep -v '/duskctl-sleep send$' "
        ">/etc/inittab\n"
        "duskctl-sleep 60 2>&1\n"
        "echo \"still up: $? $(ls -A /var/lib/duskctl)\"\n"
        "mv /etc/inittab.saved /etc/inittab\n" +
        c.command + "\nsleep 600\n";
    const BoardRun run = board.boot({script, k258});
    ASSERT_EQ(run.end, BoardEnd::ScriptDone)
        << endName(run.end) << "\n" << run.problem << run.console << run.report;
    RecordProperty("boot_seconds", std::to_string(run.bootSeconds));
    RecordProperty("shutdown_seconds", std::to_string(run.scriptSeconds));
    expectSysvinitBooted(board);
    // Then the refusal, the board still running.
    const std::string said = "PID 1 is sysvinit\nleft at boot: \n", up = "still up: 1 \n";
    EXPECT_EQ(run.console.substr(0, said.size()), said) << run.console;
    const size_t upAt = run.console.find(up);
    ASSERT_NE(upAt, std::string::npos) << run.console;
    const std::string refused = run.console.substr(std::min(said.size(), upAt),
                                                   upAt - std::min(said.size(), upAt));
    EXPECT_TRUE(refused.starts_with("duskctl-sleep: ") &&
                refused.ends_with("; no request was recorded\n"))
        << refused;
    EXPECT_NE(run.console.find(c.said), std::string::npos) << run.console;
    EXPECT_NE(run.console.find("Stopping ftpnames: OK"), std::string::npos) << run.console;
    // The boot's status query alone.
    EXPECT_EQ(run.report, kQuery + kAnswer258);
    EXPECT_EQ(board.listFolder("/var/lib/duskctl"), std::vector<std::string>{});
    EXPECT_FALSE(board.needsRecovery()) << "the root was still mounted read-write";
    EXPECT_EQ(board.checkDisk().status, 0) << "the board shut down with its disk unclean";
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardSysvinitStop, ::testing::ValuesIn(kSysvinitStops),
                         caseName);

// duskctl-sleep 300 under sysvinit: runlevel 0's rcK stops the start scripts, umount -a -r
// leaves the root read-only, then the send line sends exactly one sleep frame and the power
// goes; the disk needs no recovery and holds what was written just before.
TEST(BoardSysvinit, SleepAfterCleanShutdown_OneFrameAfterUnmounting) {
    REQUIRE_SYSVINIT_BOARD();
    EmulatedBoard board(sysvinitPieces(), BoardInit::Sysvinit);
    sayRunlevelAtStop(board);
    board.putFile("/etc/passwd", passwdOf(kBootUsers));
    board.putFile("/etc/group", groupOf(kBootGroups));
    board.putFile("/var/lib/avr/status", kOldState);
    const BoardRun run = board.boot({"echo \"precious data\" >/var/lib/notes.txt\n"
                                     "duskctl-sleep 300\necho \"duskctl-sleep $?\"\n"
                                     "sleep 600\n",
                                     k258});
    ASSERT_EQ(run.end, BoardEnd::PoweredOff)
        << endName(run.end) << "\n" << run.problem << run.console << run.report;
    RecordProperty("boot_seconds", std::to_string(run.bootSeconds));
    RecordProperty("shutdown_seconds", std::to_string(run.scriptSeconds));
    // The disk shows what the boot did; sysvinit's messages may split the script's lines.
    EXPECT_TRUE(sameTable(board.readFile("/var/adm/ftp/users").value_or(""), kBootUsers));
    EXPECT_TRUE(sameTable(board.readFile("/var/adm/ftp/groups").value_or(""), kBootGroups));
    EXPECT_NE(run.console.find("duskctl-sleep 0\n"), std::string::npos) << run.console;
    EXPECT_NE(run.console.find("stopping for runlevel 0"), std::string::npos) << run.console;
    EXPECT_NE(run.console.find("Stopping ftpnames: OK"), std::string::npos) << run.console;
    expectOneSleepFrameAfterUnmounting(board, run);
    EXPECT_EQ(board.readFile("/var/lib/avr/status"), kState258);
}

}  // namespace
