// The install component inittab, as an image build runs it (DESTDIR=ROOT cmake --install BUILD
// --component inittab): the send line right after the stock unmount line by one sed, an inittab
// already right left as it is, and one the line cannot go into as duskctl-sleep accepts it
// failed, unchanged, with the fix.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "process.h"

namespace {

const std::string kSend = "::shutdown:" DUSK_SBINDIR "/duskctl-sleep send";
const std::string kUnmount = "::shutdown:/bin/umount -a -r";
const std::string kRcK = "::shutdown:/etc/init.d/rcK";
const std::string kSysvinitSend = "dusk:0:wait:" DUSK_SBINDIR "/duskctl-sleep send";
const std::string kSysvinitUnmount = "shd2:06:wait:/bin/umount -a -r";
const std::string kSysvinitHalt = "hlt0:0:wait:/sbin/halt -dhp\n";

struct PlacementCase {
    const char* name;
    std::string before;
    std::string after;  // empty: the install fails, the file unchanged
    std::string said;   // part of what a failure says
};

const PlacementCase kPlacements[] = {
    {"BusyBox_AfterTheUnmount", kRcK + "\n" + kUnmount + "\n::restart:/sbin/init\n",
     kRcK + "\n" + kUnmount + "\n" + kSend + "\n::restart:/sbin/init\n", ""},
    {"BusyBoxPlaced_Unchanged", kRcK + "\n" + kUnmount + "\n" + kSend + "\n",
     kRcK + "\n" + kUnmount + "\n" + kSend + "\n", ""},
    {"NoFinalLineFeed_LineOfItsOwn", kRcK + "\n" + kUnmount,
     kRcK + "\n" + kUnmount + "\n" + kSend + "\n", ""},
    {"Sysvinit_AfterTheUnmount",
     "shd0:06:wait:/etc/init.d/rcK\n" + kSysvinitUnmount + "\n" + kSysvinitHalt,
     "shd0:06:wait:/etc/init.d/rcK\n" + kSysvinitUnmount + "\n" + kSysvinitSend + "\n" +
         kSysvinitHalt,
     ""},
    {"NoStockUnmount_Fails", kRcK + "\n::shutdown:/bin/umount -a\n", "",
     "no line \"" + kUnmount + "\" (BusyBox init) or \"" + kSysvinitUnmount + "\" (sysvinit)"},
    {"UnmountTwice_Fails", kUnmount + "\n" + kUnmount + "\n", "", "must stand once"},
    {"SendLineElsewhere_Fails", kSend + "\n" + kRcK + "\n" + kUnmount + "\n", "",
     "remove \"" + kSend + "\""},
    {"BackslashBeforeTheUnmount_Fails", "# unmount \\\n" + kUnmount + "\n", "",
     "ends in a backslash"},
    {"SysvinitIdTaken_Fails", "dusk:3:once:/bin/true\n" + kSysvinitUnmount + "\n", "",
     "starts another entry"},
    // BusyBox init keeps one entry per command, at the last line that names it, with that
    // line's action; it joins a line ending in a backslash to the next.
    {"UnmountCommandAgainAsOnce_Fails",
     kRcK + "\n" + kUnmount + "\n::once:/bin/umount -a -r\n", "", "must stand once"},
    {"SendCommandAsOnce_Fails", kRcK + "\n" + kUnmount + "\n::once:" DUSK_SBINDIR
     "/duskctl-sleep send\n", "", "remove \"::once:" DUSK_SBINDIR "/duskctl-sleep send\""},
    {"SendCommandByContinuation_Fails", kRcK + "\n" + kUnmount + "\n::once:" DUSK_SBINDIR
     "/duskctl-sleep \\\nsend\n", "", "ends in a backslash"},
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

class Placement : public ::testing::TestWithParam<PlacementCase> {
  protected:
    RunResult place(const std::string& component = "inittab") {
        return runProgram({"env", "DESTDIR=" + root_.path(), DUSK_CMAKE, "--install", DUSK_BUILD,
                           "--component", component});
    }
    void SetUp() override { mkdir((root_ / "etc").c_str(), 0755); }
    std::string inittab() const { return root_ / "etc/inittab"; }

    ScratchDir root_;
};

TEST_P(Placement, LineAfterTheStockUnmountOrFailsUnchanged) {
    const PlacementCase& c = GetParam();
    writeFile(inittab(), c.before);
    struct stat before;
    stat(inittab().c_str(), &before);
    const RunResult result = place();
    struct stat after;
    stat(inittab().c_str(), &after);
    if (c.after.empty()) {
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(readFile(inittab()), c.before);
        EXPECT_NE((result.out + result.err).find(c.said), std::string::npos)
            << result.out << result.err;
    } else {
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_EQ(readFile(inittab()), c.after);
    }
    // Not written at all when nothing changes.
    if (c.after == c.before) {
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

std::string placementName(const ::testing::TestParamInfo<PlacementCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Inittabs, Placement, ::testing::ValuesIn(kPlacements), placementName);

// The Yocto layer's busybox-inittab append places the line itself, on poky's inittab as it comes:
// its function, run as BitBake would, on each BusyBox inittab not placed yet, places or fails as
// the install does.
class YoctoAppend : public Placement {};

TEST_P(YoctoAppend, PlacesOrFailsAsTheInstall) {
    const PlacementCase& c = GetParam();
    writeFile(inittab(), c.before);
    const RunResult result = runProgram(
        {"sh", "-c",
         "bbfatal() { echo \"$*\" >&2; exit 1; }\n"
         "eval \"$(sed -n '/^duskctl_send_line() {/,/^}/p' \"$1\" | sed \"s|\\${D}|$2|; "
         "s|\\${sysconfdir}|/etc|g; s|\\${sbindir}|" DUSK_SBINDIR "|g\")\"\nduskctl_send_line",
         "sh", DUSK_YOCTO_INITTAB_APPEND, root_.path()});
    EXPECT_EQ(result.status != 0, c.after.empty()) << result.err;
    EXPECT_EQ(readFile(inittab()), c.after.empty() ? c.before : c.after) << result.err;
}

std::vector<PlacementCase> busyBoxNotPlaced() {
    std::vector<PlacementCase> cases;
    for (const PlacementCase& c : kPlacements)
        if (!std::string(c.name).starts_with("Sysvinit") && c.before != c.after)
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Inittabs, YoctoAppend, ::testing::ValuesIn(busyBoxNotPlaced()),
                         placementName);

// A new file is renamed over the inittab: a hard link to it (Buildroot's per-package folders)
// keeps the old one, and the inittab keeps its mode. The sysv component leaves it alone.
TEST_F(Placement, HardLinkedInittab_LinkKeepsTheOldOneModeKept) {
    const std::string before = kRcK + "\n" + kUnmount + "\n";
    writeFile(inittab(), before);
    chmod(inittab().c_str(), 0600);
    ASSERT_EQ(link(inittab().c_str(), (root_ / "linked").c_str()), 0);
    ASSERT_EQ(place("sysv").status, 0);
    EXPECT_EQ(readFile(inittab()), before);
    ASSERT_EQ(place().status, 0);
    EXPECT_EQ(readFile(root_ / "linked"), before);
    EXPECT_EQ(readFile(inittab()), before + kSend + "\n");
    struct stat info;
    stat(inittab().c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

}  // namespace
