// Slot offsets, name fill, and the run buffer's writes against a one-slot-at-a-time reference.
#include "slot_table.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<uint32_t, std::string>>;

struct Write {
    int64_t offset;
    std::string bytes;
};

// The run sequence of the program, with writes recorded instead of sent to a file.
std::vector<Write> runWrites(const Entries& entries) {
    SlotRun run;
    std::vector<Write> writes;
    const auto writeOut = [&] {
        if (run.length == 0) return;
        writes.push_back({run.base, std::string(run.bytes, static_cast<size_t>(run.length))});
        runWritten(run);
    };
    for (const auto& [id, name] : entries) {
        const int64_t offset = slotOffset(id);
        if (offset == kNoSlot) continue;
        if (!runAccepts(run, offset)) writeOut();
        runPut(run, offset, name.c_str());
    }
    writeOut();
    return writes;
}

// A fresh file after the writes, as pwrite would leave it: holes read as zero.
std::string fileImage(const std::vector<Write>& writes) {
    std::string file;
    for (const Write& write : writes) {
        const size_t at = static_cast<size_t>(write.offset);
        if (file.size() < at + write.bytes.size()) file.resize(at + write.bytes.size(), '\0');
        file.replace(at, write.bytes.size(), write.bytes);
    }
    return file;
}

// The plain method: every entry's 8 bytes at 9 × id, one write each, no slot past 2^31 - 1.
std::string referenceImage(const Entries& entries) {
    std::vector<Write> writes;
    for (const auto& [id, name] : entries) {
        const uint64_t offset = 9ull * id;
        if (offset > 0x7FFFFFFFull) continue;
        writes.push_back({static_cast<int64_t>(offset), (name + "        ").substr(0, 8)});
    }
    return fileImage(writes);
}

std::string describe(const Entries& entries) {
    std::ostringstream text;
    for (const auto& [id, name] : entries) text << id << ':' << name << ' ';
    return text.str();
}

TEST(SlotOffset, Ids_GiveNineTimesIdOrNoSlot) {
    const struct {
        uint32_t id;
        int64_t offset;
    } cases[] = {
        {0, 0},
        {1, 9},
        {2, 18},
        {65534, 589806},
        {238609294, 2147483646},  // the last slot: starts below 2^31, ends past it
        {238609295, kNoSlot},     // 2147483655 would be negative in 32 bits
        {477218589, kNoSlot},     // 4294967301 would wrap to offset 5 in 32 bits
        {4294967294u, kNoSlot},   // the usual "nobody"; -18 in 32 bits
        {4294967295u, kNoSlot},
    };
    for (const auto& c : cases) EXPECT_EQ(slotOffset(c.id), c.offset) << c.id;
}

TEST(FillName, Names_PaddedWithSpacesOrCutAtEight) {
    const struct {
        const char* name;
        const char* slot;
    } cases[] = {
        {"root", "root    "}, {"exactly8", "exactly8"}, {"twelve_chars", "twelve_c"},
        {"", "        "},     {nullptr, "        "},    {"a b", "a b     "},
    };
    for (const auto& c : cases) {
        char slot[10];
        memset(slot, '#', sizeof slot);
        fillName(slot, c.name);
        EXPECT_EQ(std::string(slot, 8), c.slot) << (c.name ? c.name : "(null)");
        EXPECT_EQ(slot[8], '#') << "wrote past the name";
    }
}

std::string slot(const std::string& name) {
    return (name + "        ").substr(0, 8);
}
std::string zeros(size_t count) {
    return std::string(count, '\0');
}

Entries consecutive(uint32_t first, uint32_t count) {
    Entries entries;
    for (uint32_t id = first; id < first + count; ++id)
        entries.push_back({id, "u" + std::to_string(id)});
    return entries;
}

TEST(SlotRun, EntrySequences_GiveFewWritesWithTheRightBytes) {
    const struct {
        const char* name;
        Entries entries;
        std::vector<std::pair<int64_t, size_t>> writes;  // offset and length of each write
    } cases[] = {
        {"empty", {}, {}},
        {"one", {{0, "root"}}, {{0, 8}}},
        {"28 consecutive fill the buffer", consecutive(0, 28), {{0, 251}}},
        {"29th starts a new run", consecutive(0, 29), {{0, 251}, {252, 8}}},
        {"run starts anywhere", consecutive(1000, 3), {{9000, 26}}},
        {"gap past the file end joins", {{0, "root"}, {2, "bin"}}, {{0, 26}}},
        {"gap past the window", {{0, "root"}, {28, "far"}}, {{0, 8}, {252, 8}}},
        {"descending", {{2, "c"}, {1, "b"}, {0, "a"}}, {{18, 8}, {9, 8}, {0, 8}}},
        {"duplicate stays in the run", {{1, "first"}, {1, "second"}}, {{9, 8}}},
        {"no slot: skipped, run goes on", {{0, "a"}, {4294967294u, "nobody"}, {1, "b"}}, {{0, 17}}},
        // Slot 10 is in the file when the run at 8 would reach 12: zeros must not cover it.
        {"gap over written bytes splits",
         {{10, "ten"}, {100, "hundred"}, {8, "eight"}, {12, "twelve"}},
         {{90, 8}, {900, 8}, {72, 8}, {108, 8}}},
        // Consecutive below the file end: only the never-written ninth byte is skipped.
        {"consecutive below the file end joins",
         {{5, "a"}, {6, "b"}, {100, "c"}, {7, "d"}, {8, "e"}},
         {{45, 17}, {900, 8}, {63, 17}}},
        {"last slot", {{238609293, "x"}, {238609294, "y"}}, {{2147483637, 17}}},
    };
    for (const auto& c : cases) {
        const std::vector<Write> writes = runWrites(c.entries);
        std::vector<std::pair<int64_t, size_t>> shape;
        for (const Write& write : writes) shape.push_back({write.offset, write.bytes.size()});
        EXPECT_EQ(shape, c.writes) << c.name;
        if (c.writes.empty() || c.writes.back().first < (1 << 20)) {  // no 2 GiB images
            EXPECT_EQ(fileImage(writes), referenceImage(c.entries)) << c.name;
        }
    }
}

TEST(SlotRun, RunBytes_HoldNamesAndZeroNinthBytes) {
    const std::vector<Write> writes =
        runWrites({{0, "root"}, {2, "exactly8"}, {1, "twelve_chars"}, {2, "later"}});
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes,
              slot("root") + zeros(1) + slot("twelve_chars") + zeros(1) + slot("later"));
}

// Random id sequences with duplicates, gaps, ascending and descending stretches and ids
// without a slot: the file image must match the one-slot-at-a-time method byte for byte.
TEST(SlotRun, RandomSequences_MatchOneSlotAtATime) {
    std::mt19937 random(20240611);
    const auto below = [&](uint32_t n) {
        return std::uniform_int_distribution<uint32_t>(0, n - 1)(random);
    };
    for (int round = 0; round < 20000; ++round) {
        Entries entries;
        const uint32_t length = below(80);
        const uint32_t spread = 1 + below(4) * below(100);  // from all-equal ids to wide gaps
        uint32_t id = below(spread);
        for (uint32_t i = 0; i < length; ++i) {
            // Jump anywhere, step up, step down, skip ahead, step back into a recent run,
            // or stay (a duplicate) now and then giving an id without a slot.
            // clang-format off
            switch (below(6)) {
                case 0: id = below(spread); break;
                case 1: id += 1; break;
                case 2: id = id > 0 ? id - 1 : 0; break;
                case 3: id += below(40); break;
                case 4: id = id > 30 ? id - below(30) : id; break;
                default:
                    if (below(8) == 0) {
                        entries.push_back({4294967294u - below(3), "nobody"});
                        continue;
                    }
            }
            // clang-format on
            std::string name;
            for (uint32_t n = below(13); n > 0; --n) name += static_cast<char>('a' + below(26));
            entries.push_back({id, name});
        }
        ASSERT_EQ(fileImage(runWrites(entries)), referenceImage(entries))
            << "round " << round << ": " << describe(entries);
    }
}

}  // namespace
