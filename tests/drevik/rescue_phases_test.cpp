// Rescue mode's phases seen from the drive: which sectors are read, in which
// order and how many at a time, for a scratch, scattered bad sectors, bad
// sectors at a chunk's edges and at the disc's ends; the skip of the copy
// and its cap; the trim from both edges; the scrape's order; the map's
// statuses between the phases.
#include <gtest/gtest.h>

#include <fstream>

#include "imager/rescue.h"
#include "imager/run_state.h"
#include "map_words.h"
#include "platform/host/test_drives.h"
#include "platform/host/test_keyboard.h"
#include "test_disc.h"

namespace {

constexpr std::uint64_t sector = 2048;

// The device reads as words: "first:count" for a read of several sectors,
// "a..b" for single-sector reads of a, a ± 1, ... b one after another, and
// a single sector alone; each followed by '+' (read) or '-' (failed).
std::string reads_made() {
  std::vector<host_test::device_read> reads = host_test::device_reads_made();
  std::string text;
  for (std::size_t i = 0; i < reads.size();) {
    const host_test::device_read& r = reads[i];
    const char* result = r.delivered ? "+" : "-";
    text += ' ';
    if (r.count != 1) {
      text += std::to_string(r.first) + ":" + std::to_string(r.count) + result;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    long step = 0;
    while (j < reads.size() && reads[j].count == 1 && reads[j].delivered == r.delivered) {
      long d = long{reads[j].first} - long{reads[j - 1].first};
      if ((d != 1 && d != -1) || (step != 0 && d != step)) break;
      step = d;
      ++j;
    }
    text += std::to_string(r.first);
    if (j - i > 1) text += ".." + std::to_string(reads[j - 1].first);
    text += result;
    i = j;
  }
  return text.empty() ? text : text.substr(1);
}

// Reads of whole chunks that all deliver: sectors first .. end - 1.
std::string good_chunks(std::uint32_t first, std::uint32_t end) {
  std::string text;
  for (std::uint32_t s = first; s < end; s += 32) {
    if (!text.empty()) text += ' ';
    text += std::to_string(s);
    text += ':';
    text += std::to_string(std::min(32u, end - s));
    text += '+';
  }
  return text;
}

using map_words::blocks_of;
using map_words::status_line_of;

struct bad_run {
  std::uint32_t first, count;
};

class rescue_phases : public test_disc::piece_test {
 protected:
  void SetUp() override {
    piece_test::SetUp();
    rescue_mode = true;
    retry_passes = 0;
  }
  // A fresh run on the disc in use with these sectors unreadable.
  void start(const std::vector<bad_run>& bad) {
    host_test::reset_drives();
    use_disc(disc_);
    std::filesystem::remove(folder_ / "DISC.ISO");
    std::filesystem::remove(folder_ / "DISC.ISO.map");
    for (const bad_run& b : bad) host_test::fail_sectors('E', b.first, b.count);
  }
  std::string map_text() { return test_support::file_text(folder_ / "DISC.ISO.map"); }
  // The image holds the disc but for zeros at the bad sectors.
  void expect_image(const std::vector<bad_run>& bad) {
    std::vector<unsigned char> want = disc_;
    for (const bad_run& b : bad)
      std::fill_n(want.begin() + std::ptrdiff_t(b.first * sector), b.count * sector, 0);
    EXPECT_TRUE(image() == want);
  }
};

TEST_F(rescue_phases, each_sector_is_read_in_the_order_of_the_phases) {
  struct order_case {
    const char* what;
    std::vector<bad_run> bad;
    const char* reads;
    const char* blocks;  // the map at the end
  };
  // 100 sectors: the skip stays at 32 sectors, the least it can be. The
  // copy's first pass skips 32 sectors after a failed chunk (twice that
  // after a second failure in a row); its second pass reads the skipped
  // sectors backward from the disc's end; the trim reads each failed chunk
  // forward from its start and backward from its end up to a failure; the
  // scrape reads what lies between, small areas in disc order.
  const order_case cases[] = {
      {"a scattered bad sector",
       {{40, 1}},
       "0:32+ 32:32- 96:4+ 64:32+ 32..39+ 40- 63..41+",
       "0+40+ 40+1- 41+59+"},
      {"the last sector of a chunk",
       {{63, 1}},
       "0:32+ 32:32- 96:4+ 64:32+ 32..62+ 63-",
       "0+63+ 63+1- 64+36+"},
      {"the first sector of a chunk",
       {{64, 1}},
       "0:32+ 32:32+ 64:32- 96:4+ 64- 95..65+",
       "0+64+ 64+1- 65+35+"},
      {"the disc's first sector", {{0, 1}}, "0:32- 64:32+ 96:4+ 32:32+ 0- 31..1+", "0+1- 1+99+"},
      {"the disc's last sector", {{99, 1}}, "0:32+ 32:32+ 64:32+ 96:4- 96..98+ 99-", "0+99+ 99+1-"},
      {"two bad sectors in one chunk: the sectors between them scraped",
       {{40, 1}, {50, 1}},
       "0:32+ 32:32- 96:4+ 64:32+ 32..39+ 40- 63..51+ 50- 41..49+",
       "0+40+ 40+1- 41+9+ 50+1- 51+49+"},
      {"a scratch: trimmed to its edges, its inside scraped",
       {{36, 24}},
       "0:32+ 32:32- 96:4+ 64:32+ 32..35+ 36- 63..60+ 59- 37..58-",
       "0+36+ 36+24- 60+40+"},
      {"two failed chunks in a row; the skipped sectors read backward",
       {{10, 1}, {20, 1}, {70, 1}, {73, 1}},
       "0:32- 64:32- 96:4+ 32:32+ 0..9+ 10- 31..21+ 20- 64..69+ 70- 95..74+ 73- 11..19+ 71..72+",
       "0+10+ 10+1- 11+9+ 20+1- 21+49+ 70+1- 71+2+ 73+1- 74+26+"},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.bad);
    EXPECT_EQ(write(), 0);
    EXPECT_EQ(reads_made(), c.reads);
    EXPECT_EQ(blocks_of(map_text()), c.blocks);
    expect_image(c.bad);
  }
}

// The trim of an area whose leading edge lies beside a bad sector: that
// edge counts as trimmed already, only the trailing edge is read.
TEST_F(rescue_phases, trim_leaves_an_edge_beside_a_bad_sector) {
  start({{45, 1}, {60, 1}});
  // The disc's sectors, zeros where the map has not read them.
  write_file("DISC.ISO", test_disc::with_zeros(disc_sectors(0, 100), {{40, 64}}));
  std::ofstream("DISC.ISO.map") << "0x14000 * 1\n"
                                   "0 0x14000 +\n"         // 0 to 39
                                   "0x14000 0x800 -\n"     // 40
                                   "0x14800 0xB800 *\n"    // 41 to 63
                                   "0x20000 0x12000 +\n";  // 64 to 99
  host_test::type_key_when_asked('r');
  EXPECT_EQ(write(), 0);
  // After the resume's check of sector 16 and the last 32 finished sectors.
  EXPECT_EQ(reads_made(), "16+ 68:32+ 63..61+ 60- 41..44+ 45- 46..59+");
  EXPECT_EQ(blocks_of(map_text()), "0+40+ 40+1- 41+4+ 45+1- 46+14+ 60+1- 61+39+");
}

// A disc of 12,800 sectors: the skip grows 32, 64, 128 and stays at 1 % of
// the disc; a good chunk starts it at 32 again. The second pass delimits
// each skipped area from its far end; the third sweeps the rest.
TEST_F(rescue_phases, skip_doubles_up_to_one_percent_of_the_disc) {
  use_disc(test_disc::patterned(12'800));
  std::vector<bad_run> bad = {{1000, 1000}, {5000, 1}};
  start(bad);
  EXPECT_EQ(write(), 0);
  std::string first_pass = good_chunks(0, 992) +
                           " 992:32- 1056:32- 1152:32- 1312:32- 1472:32- 1632:32- 1792:32-"
                           " 1952:32- " +
                           good_chunks(2112, 4992) + " 4992:32- " + good_chunks(5056, 12'800);
  // Backward from the disc's end, each skipped area up to its first failure.
  std::string second_pass = good_chunks(5024, 5056) +
                            " 2080:32+ 2048:32+ 2016:32+ 1984:32- 1920:32- 1760:32- 1600:32-"
                            " 1440:32- 1280:32- 1120:32- 1024:32-";
  // Forward over what is left of the skipped areas, without skipping.
  std::string third_pass =
      "1088:32- 1184:32- 1216:32- 1248:32- 1344:32- 1376:32- 1408:32- 1504:32- 1536:32-"
      " 1568:32- 1664:32- 1696:32- 1728:32- 1824:32- 1856:32- 1888:32-";
  std::string trim = "992..999+ 1000- 2015..2000+ 1999- 4992..4999+ 5000- 5023..5001+";
  std::string scrape = "1001..1998-";
  EXPECT_EQ(reads_made(),
            first_pass + " " + second_pass + " " + third_pass + " " + trim + " " + scrape);
  EXPECT_EQ(blocks_of(map_text()), "0+1000+ 1000+1000- 2000+3000+ 5000+1- 5001+7799+");
  expect_image(bad);
}

// The scrape takes the areas of up to 64 sectors first, in disc order, then
// the larger ones in disc order: the pocket between two close bad sectors
// after a long scratch comes before the scratch's inside.
TEST_F(rescue_phases, scrape_takes_small_areas_first_each_kind_in_disc_order) {
  use_disc(test_disc::patterned(300));
  std::vector<bad_run> bad = {{36, 100}, {230, 1}, {235, 1}, {270, 1}, {274, 1}};
  start(bad);
  EXPECT_EQ(write(), 0);
  // On 300 sectors the skip is 32 at most. The trim leaves 37 to 134 and
  // 231 to 273 not scraped.
  EXPECT_EQ(reads_made(),
            "0:32+ 32:32- 96:32- 160:32+ 192:32+ 224:32- 288:12+ 256:32- 128:32- 64:32-"
            " 32..35+ 36- 159..136+ 135- 224..229+ 230- 287..275+ 274-"
            " 231..234+ 235- 236..269+ 270- 271..273+ 37..134-");
  EXPECT_EQ(blocks_of(map_text()),
            "0+36+ 36+100- 136+94+ 230+1- 231+4+ 235+1- 236+34+ 270+1- 271+3+ 274+1- 275+25+");
  expect_image(bad);
}

// The retry passes turn direction: forward, backward, forward.
TEST_F(rescue_phases, retry_passes_turn_direction) {
  retry_passes = 3;
  start({{10, 1}, {20, 1}, {70, 1}, {73, 1}});
  EXPECT_EQ(write(), 0);
  std::string reads = reads_made();
  std::string retries = "10- 20- 70- 73- 73- 70- 20- 10- 10- 20- 70- 73-";
  ASSERT_GE(reads.size(), retries.size());
  EXPECT_EQ(reads.substr(reads.size() - retries.size()), retries) << reads;
  EXPECT_EQ(status_line_of(map_text()), "100 + 1");
}

// A map left in a retry pass (all else done) resumes that pass at the map's
// position, in the pass's direction, then goes on with the passes after it
// up to the number given; elsewhere the retries start at pass 1.
TEST_F(rescue_phases, retry_pass_resumes_at_the_map_s_position) {
  struct resume_case {
    const char* status_line;
    std::uint32_t passes;
    const char* retries;  // the reads after the resume's checks
  };
  const resume_case cases[] = {
      // Pass 2 goes backward: the bad sectors before sector 50, then pass 3.
      {"0x19000 - 2", 3, "20- 10- 10- 20- 70- 73-"},
      // Pass 1 forward from sector 71, then pass 2.
      {"0x23800 - 1", 2, "73- 73- 70- 20- 10-"},
      // A position inside sector 70: forward it is tried again.
      {"0x23100 - 3", 3, "70- 73-"},
      // Backward from inside sector 20: it is the last one of the pass left.
      {"0xA100 - 2", 2, "20- 10-"},
      // The map's pass is beyond the number given: that pass is finished.
      {"0x19000 - 4", 2, "20- 10-"},
      // No retry pass asked for: none.
      {"0x19000 - 2", 0, ""},
      // A map finished: the passes from the first.
      {"0x19000 + 2", 2, "10- 20- 70- 73- 73- 70- 20- 10-"},
  };
  for (const resume_case& c : cases) {
    SCOPED_TRACE(c.status_line);
    start({{10, 1}, {20, 1}, {70, 1}, {73, 1}});
    write_file("DISC.ISO", test_disc::with_zeros(disc_sectors(0, 100),
                                                 {{10, 11}, {20, 21}, {70, 71}, {73, 74}}));
    std::ofstream(folder_ / "DISC.ISO.map") << c.status_line << "\n"
                                            << "0 0x5000 +\n0x5000 0x800 -\n0x5800 0x4800 +\n"
                                               "0xA000 0x800 -\n0xA800 0x18800 +\n"
                                               "0x23000 0x800 -\n0x23800 0x1000 +\n"
                                               "0x24800 0x800 -\n0x25000 0xD000 +\n";
    retry_passes = c.passes;
    host_test::type_key_when_asked('r');
    EXPECT_EQ(write(), 0);
    std::string reads = reads_made();
    EXPECT_EQ(reads.substr(0, 10), "16+ 74:26+");
    EXPECT_EQ(reads.size() > 11 ? reads.substr(11) : "", c.retries);
  }
}

// Ctrl-C in a retry pass leaves the map at the sector to try next: forward
// the one after the last tried, backward the last tried (what lies before it
// is left); a resume from there tries each bad sector of the pass once.
TEST_F(rescue_phases, retry_pass_stopped_and_resumed_tries_each_sector_once) {
  struct stop_case {
    unsigned read;  // the read during which Ctrl-C comes
    const char* status_line;
    const char* after;  // the reads of the resumed run after its checks
  };
  // The first run's reads: copy 0:32- 64:32- 96:4+ 32:32+; trim 0..9+ 10-
  // 31..21+ 20- 64..69+ 70- 95..74+ 73-; scrape 11..19+ 71..72+ (68
  // reads); retry pass 1: 10- 20- 70- 73-; pass 2: 73- 70- 20- 10-.
  const stop_case cases[] = {
      {70, "21 - 1", "70- 73- 73- 70- 20- 10-"},
      {74, "70 - 2", "20- 10-"},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.read);
    start({{10, 1}, {20, 1}, {70, 1}, {73, 1}});
    retry_passes = 2;
    catch_interrupts();
    host_test::send_console_event_on_read(CTRL_C_EVENT, c.read);
    EXPECT_EQ(write(), 5);
    EXPECT_EQ(status_line_of(map_text()), c.status_line);
    catch_interrupts();
    host_test::clear_device_counts();
    host_test::type_key_when_asked('r');
    EXPECT_EQ(write(), 0);
    std::string reads = reads_made();
    EXPECT_EQ(reads.substr(0, 10), "16+ 74:26+");
    EXPECT_EQ(reads.size() > 11 ? reads.substr(11) : "", c.after);
  }
  catch_interrupts();
}

// Ctrl-C during the read of a chunk ends the run after it: the map then
// shows the statuses that the phases before it left.
TEST_F(rescue_phases, map_after_each_phase) {
  struct stop_case {
    const char* when;
    unsigned read;  // the read during which Ctrl-C comes
    const char* status_line;
    const char* blocks;
  };
  // The reads: copy 0:32+ 32:32- 96:4+, then 64:32+; trim 32..39+ 40-
  // 63..51+ 50-; scrape 41..49+.
  const stop_case cases[] = {
      {"the last read of the copy's first pass", 3, "100 ? 1", "0+32+ 32+32* 64+32? 96+4+"},
      {"the first read of the trim", 5, "33 * 1", "0+33+ 33+31* 64+36+"},
      {"the first read of the scrape", 28, "42 / 1", "0+40+ 40+1- 41+1+ 42+8/ 50+1- 51+49+"},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.when);
    start({{40, 1}, {50, 1}});
    catch_interrupts();
    host_test::send_console_event_on_read(CTRL_C_EVENT, c.read);
    EXPECT_EQ(write(), 5);
    EXPECT_EQ(host_test::device_reads_made().size(), c.read);
    EXPECT_EQ(status_line_of(map_text()), c.status_line);
    EXPECT_EQ(blocks_of(map_text()), c.blocks);
  }
  catch_interrupts();
}

// A file resumed without its map keeps its kept part (all but its last 32
// sectors) only where it holds data: sectors of zeros there may be a
// rescue's unread sectors, so they are read again. The copy's chunks keep to
// the grid of 32 sectors.
TEST_F(rescue_phases, resume_without_a_map_reads_the_kept_zeros_again) {
  struct zeros_case {
    const char* what;
    std::vector<bad_run> bad;
    const char* reads;
    const char* message;
    const char* blocks;
  };
  const zeros_case cases[] = {
      // The resume's check of sectors 16 to 47 against the disc comes first.
      {"the sectors read now", {}, "16:32+ 10:3+ 30+ 48:16+ 64:32+ 96:4+", "", "0+100+"},
      {"the sectors bad still",
       {{10, 3}, {30, 1}},
       "16:32- 10:3- 30- 48:16+ 64:32+ 96:4+ 10- 12- 30- 11-",
       "Sectors that could not be read: 4; \"DISC.ISO.map\" lists them.\n",
       "0+10+ 10+3- 13+17+ 30+1- 31+69+"},
  };
  for (const zeros_case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.bad);
    // An earlier rescue of 80 sectors that could not read 10 to 12 and 30.
    write_file("DISC.ISO", test_disc::with_zeros(disc_sectors(0, 80), {{10, 13}, {30, 31}}));
    host_test::type_key_when_asked('r');
    EXPECT_EQ(write(), 0);
    EXPECT_EQ(out.substr(out.find("Writing")),
              std::string("Writing \"DISC.ISO\"; size: 204,800\n") + c.message);
    EXPECT_EQ(reads_made(), c.reads);
    EXPECT_EQ(blocks_of(map_text()), c.blocks);
    expect_image(c.bad);
  }
}

// With reads of 10 s each, the map is written every third read of a phase
// as well as at each phase's start and at the end; with a clock that stands
// still, only then.
TEST_F(rescue_phases, map_is_written_at_least_every_30_seconds) {
  struct timing_case {
    long per_read_ms;
    std::vector<std::size_t> saves;  // device reads made before each map is written
  };
  // Copy pass 1: 0:32+ 32:32- 96:4+, pass 2: 64:32+; trim: 32..35+ 36-
  // 63..60+ 59-; scrape: 37..58-.
  const timing_case cases[] = {
      {0, {0, 3, 4, 14, 36}},
      {10'000, {0, 3, 3, 4, 7, 10, 13, 14, 17, 20, 23, 26, 29, 32, 35, 36}},
  };
  for (const timing_case& c : cases) {
    SCOPED_TRACE(c.per_read_ms);
    start({{36, 24}});
    host_test::set_clock(0);
    host_test::clock_per_read(c.per_read_ms);
    EXPECT_EQ(write(), 0);
    std::vector<std::size_t> saves;
    for (const host_test::rename_made& r : host_test::renames_made()) {
      EXPECT_EQ(r.to, "DISC.ISO.map");
      saves.push_back(r.reads_before);
    }
    EXPECT_EQ(saves, c.saves);
  }
}

}  // namespace
