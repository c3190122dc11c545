// Rescue mode: the map in memory and on disk, the copy, scrape and retry
// phases, resume from a map, aborts in each phase and the run's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "imager/checksums.h"
#include "imager/command_line.h"
#include "imager/console/console.h"
#include "imager/map_file.h"
#include "imager/pieces.h"
#include "imager/rescue.h"
#include "imager/rescue_map.h"
#include "imager/run_state.h"
#include "map_words.h"
#include "platform/host/test_console.h"
#include "platform/host/test_drives.h"
#include "platform/host/test_keyboard.h"
#include "test_disc.h"

namespace {

using map_words::blocks_of;
using map_words::status_line_of;

constexpr int esc = 27;
constexpr std::uint64_t sector = 2048;

TEST(rescue_map, marks_split_and_join_blocks) {
  map_reset(100, 100, block_status::untried);
  map_mark(100, 32, block_status::finished);
  map_mark(132, 32, block_status::untrimmed);
  map_mark(164, 36, block_status::finished);
  map_mark(140, 1, block_status::bad);
  map_mark(132, 8, block_status::finished);  // joins the block before it
  EXPECT_EQ(map_count(block_status::finished), 100u - 24);
  EXPECT_EQ(map_count(block_status::bad), 1u);
  EXPECT_EQ(map_count(block_status::untrimmed), 23u);
  std::uint32_t first = 0, count = 0;
  ASSERT_TRUE(map_next(block_status::untrimmed, 100, first, count));
  EXPECT_EQ(first, 141u);
  EXPECT_EQ(count, 23u);
  ASSERT_TRUE(map_next(block_status::finished, 150, first, count));  // starts in the block
  EXPECT_EQ(first, 164u);
  ASSERT_TRUE(map_next(block_status::finished, 110, first, count));
  EXPECT_EQ(first, 110u);
  EXPECT_EQ(count, 30u);
  EXPECT_FALSE(map_next(block_status::untried, 100, first, count));
  // Every run that is not finished marked finished: the blocks join into one.
  for (block_status status : {block_status::untrimmed, block_status::bad})
    while (map_next(status, 100, first, count)) map_mark(first, count, block_status::finished);
  ASSERT_TRUE(map_next(block_status::finished, 100, first, count));
  EXPECT_EQ(count, 100u);  // one block again
}

// Marks of every length at every place, checked against a plain list of
// each sector's status: the blocks stay split and joined as the list says.
TEST(rescue_map, marks_agree_with_a_list_of_sectors) {
  constexpr std::uint32_t first = 1000, length = 200;
  constexpr block_status statuses[] = {block_status::untried, block_status::untrimmed,
                                       block_status::unscraped, block_status::bad,
                                       block_status::finished};
  std::vector<block_status> model(length, block_status::untried);
  map_reset(first, length, block_status::untried);
  std::uint32_t seed = 17;
  auto next = [&seed](std::uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  for (int step = 0; step < 2000; ++step) {
    std::uint32_t at = next(length);
    std::uint32_t count = 1 + next(step % 10 == 0 ? length - at : std::min(length - at, 4u));
    block_status status = statuses[next(5)];
    map_mark(first + at, count, status);
    std::fill_n(model.begin() + at, count, status);
    for (std::uint32_t i = 0; i < length; ++i)
      ASSERT_EQ(map_status_at(first + i), model[i]) << "step " << step << ", sector " << i;
    std::uint32_t runs = 0, run_first = 0, run_count = 0;
    for (std::uint32_t from = first; map_next(block_status::finished, from, run_first, run_count);
         from = run_first + run_count) {
      ++runs;
      ASSERT_EQ(model[run_first - first], block_status::finished);
      // Each run is whole: the sectors either side are not finished.
      if (run_first > first) {
        ASSERT_NE(model[run_first - first - 1], block_status::finished);
      }
      if (run_first + run_count < first + length) {
        ASSERT_NE(model[run_first + run_count - first], block_status::finished);
      }
    }
    std::uint32_t expected_runs = 0;
    for (std::uint32_t i = 0; i < length; ++i)
      if (model[i] == block_status::finished && (i == 0 || model[i - 1] != block_status::finished))
        ++expected_runs;
    ASSERT_EQ(runs, expected_runs) << "step " << step;
  }
}

class rescue : public test_disc::piece_test {
 protected:
  void SetUp() override {
    piece_test::SetUp();
    rescue_mode = true;
    retry_passes = 0;
    bad_sectors_all = 0;
    volume_time = FILETIME{0, 0};
  }
  void TearDown() override {
    retry_passes = 0;
    piece_test::TearDown();
  }
  std::vector<unsigned char> file(const std::string& name) {
    return test_support::file_bytes(folder_ / name);
  }
  std::string map_text() {
    return test_support::file_text(folder_ / (std::string(image_name) + ".map"));
  }
  // The disc's sectors first .. first + count - 1 with the given ones zeroed.
  std::vector<unsigned char> expected(std::uint32_t first, std::uint32_t count,
                                      const std::vector<std::uint32_t>& zeroed) {
    std::vector<unsigned char> bytes(disc_.begin() + std::ptrdiff_t(first * sector),
                                     disc_.begin() + std::ptrdiff_t((first + count) * sector));
    for (std::uint32_t s : zeroed)
      std::fill_n(bytes.begin() + std::ptrdiff_t((s - first) * sector), sector, 0);
    return bytes;
  }
  // Every sector that the map calls finished holds the disc's sector.
  void expect_finished_sectors_written(std::uint32_t first) {
    std::vector<unsigned char> image = file(image_name);
    std::istringstream words(blocks_of(map_text()));
    std::string block;
    while (words >> block) {
      if (block.back() != '+') continue;
      std::uint32_t from = static_cast<std::uint32_t>(std::stoul(block));
      std::uint32_t count = static_cast<std::uint32_t>(std::stoul(block.substr(block.find('+'))));
      SCOPED_TRACE(block);
      ASSERT_LE((from - first + count) * sector, image.size());
      EXPECT_TRUE(std::equal(image.begin() + std::ptrdiff_t((from - first) * sector),
                             image.begin() + std::ptrdiff_t((from - first + count) * sector),
                             disc_.begin() + std::ptrdiff_t(from * sector)));
    }
  }
};

struct failing {
  std::uint32_t first, count;
  int times;  // -1: always
};

struct rescue_case {
  const char* what;
  std::vector<failing> faults;
  std::uint32_t passes;
  std::vector<std::uint32_t> bad;  // zeros in the image
  const char* blocks;              // the map, in sectors
  const char* message;             // standard output after the size line
};

TEST_F(rescue, phases_leave_every_readable_sector_and_map_the_rest) {
  const char* size_line = "Writing \"DISC.ISO\"; size: 204,800\n";
  const rescue_case cases[] = {
      {"no bad sector", {}, 0, {}, "0+100+", ""},
      {"two single bad sectors",
       {{5, 1, -1}, {70, 1, -1}},
       0,
       {5, 70},
       "0+5+ 5+1- 6+64+ 70+1- 71+29+",
       "Sectors that could not be read: 2; \"DISC.ISO.map\" lists them.\n"},
      {"a bad run across a chunk boundary",
       {{30, 6, -1}},
       2,
       {30, 31, 32, 33, 34, 35},
       "0+30+ 30+6- 36+64+",
       "Sectors that could not be read: 6; \"DISC.ISO.map\" lists them.\n"},
      {"reads on the third try: copy, scrape, then the retry pass",
       {{40, 1, 2}},
       1,
       {},
       "0+100+",
       ""},
      {"the same without a retry pass",
       {{40, 1, 2}},
       0,
       {40},
       "0+40+ 40+1- 41+59+",
       "Sectors that could not be read: 1; \"DISC.ISO.map\" lists them.\n"},
      {"the last sector of the disc",
       {{99, 1, -1}},
       3,
       {99},
       "0+99+ 99+1-",
       "Sectors that could not be read: 1; \"DISC.ISO.map\" lists them.\n"},
  };
  for (const rescue_case& c : cases) {
    SCOPED_TRACE(c.what);
    host_test::reset_drives();
    use_disc(disc_);
    std::filesystem::remove(folder_ / "DISC.ISO");
    for (const failing& f : c.faults) host_test::fail_sectors('E', f.first, f.count, f.times);
    retry_passes = c.passes;
    bad_sectors_all = 0;
    EXPECT_EQ(write(), status_done);
    EXPECT_EQ(out, std::string(size_line) + c.message);
    EXPECT_EQ(err, "");
    EXPECT_EQ(file("DISC.ISO"), expected(0, 100, c.bad));
    EXPECT_EQ(blocks_of(map_text()), c.blocks);
    EXPECT_EQ(status_line_of(map_text()), "100 + 1");
    EXPECT_EQ(bad_sectors_all, c.bad.size());
    EXPECT_FALSE(std::filesystem::exists(folder_ / "DISC.ISO.map.tmp"));
  }
}

TEST_F(rescue, map_file_is_in_the_format_of_ddrescue) {
  host_test::fail_sectors('E', 33, 2);
  EXPECT_EQ(write(), status_done);
  EXPECT_EQ(map_text(),
            "# Mapfile. Created by drevik 1.0\n"
            "# Finished\n"
            "# current_pos  current_status  current_pass\n"
            "0x00032000     +               1\n"
            "#      pos        size  status\n"
            "0x00000000  0x00010800  +\n"
            "0x00010800  0x00001000  -\n"
            "0x00011800  0x00020800  +\n");
}

// A piece's map holds disc positions; its last sector and the last of the
// overlap with the piece before it are bad.
TEST_F(rescue, piece_map_holds_disc_positions) {
  std::uint32_t total = piece_stride + 40;
  std::string backing = (folder_ / "big.iso").string();
  std::filesystem::resize_file(write_file("big.iso", {}), std::uint64_t{total} * sector);
  {
    std::fstream f(backing, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(piece_stride) * 2048);
    std::vector<unsigned char> marks = test_disc::patterned(40);
    f.write(reinterpret_cast<const char*>(marks.data()), std::streamsize(marks.size()));
  }
  host_test::reset_drives();
  host_test::add_drive('E', DRIVE_CDROM, backing);
  if (disc_handle != INVALID_HANDLE_VALUE) CloseHandle(disc_handle);
  disc_handle = open_source("//./E:");
  total_sectors = total;
  split_mode = true;
  std::strcpy(image_name, "DISC.IB");
  host_test::fail_sectors('E', piece_stride + 29, 1);
  host_test::fail_sectors('E', total - 1, 1);
  EXPECT_EQ(write(piece_stride), status_done);
  EXPECT_EQ(file("DISC.IB"), test_disc::with_zeros(test_disc::patterned(40), {{29, 30}, {39, 40}}));
  EXPECT_EQ(blocks_of(map_text()), "262144+29+ 262173+1- 262174+9+ 262183+1-");
  EXPECT_EQ(status_line_of(map_text()), "262184 + 1");
  EXPECT_NE(map_text().find("0x20000000  0x0000E800  +\n"), std::string::npos);
}

TEST_F(rescue, resume_tries_only_what_the_map_leaves_open) {
  // The file holds marked sectors where the map says finished: they must
  // stay as they are, so they were not read again. The last finished chunk
  // before the first untried sector, 8 to 39, is compared with the disc and
  // holds the disc's sectors.
  std::vector<unsigned char> before(60 * sector, 0xEE);
  std::copy_n(disc_.begin() + 8 * sector, 32 * sector, before.begin() + 8 * sector);
  write_file("DISC.ISO", before);
  std::ofstream("DISC.ISO.map") << "# by hand\n0x0 ? 1\n"
                                   "0 0x14000 +  # sectors 0 to 39\n"
                                   "0x14000 0x1000 -\n"    // 40, 41
                                   "0x15000 0x9000 *\n"    // 42 to 59
                                   "0x1E000 0x14000 ?\n";  // 60 to 99
  host_test::fail_sectors('E', 41, 1);
  host_test::fail_sectors('E', 50, 1);
  host_test::type_key_when_asked('r');
  retry_passes = 1;
  EXPECT_EQ(write(), status_done);
  std::vector<unsigned char> want = expected(0, 100, {41, 50});
  std::fill_n(want.begin(), 8 * sector, 0xEE);
  EXPECT_EQ(file("DISC.ISO"), want);
  EXPECT_EQ(blocks_of(map_text()), "0+41+ 41+1- 42+8+ 50+1- 51+49+");
  EXPECT_EQ(bad_sectors_all, 2u);

  // Without a map the resume backs off as always, and the rest is rescued.
  // The 32 sectors before the last 32 are the disc's (they hold sector 41,
  // which does not read: they cannot be compared).
  std::filesystem::remove(folder_ / "DISC.ISO.map");
  before.assign(disc_.begin(), disc_.begin() + 80 * sector);
  std::fill_n(before.begin(), 16 * sector, 0xEE);
  std::fill_n(before.begin() + 48 * sector, 32 * sector, 0xEE);
  write_file("DISC.ISO", before);
  host_test::type_key_when_asked('R');
  EXPECT_EQ(write(), status_done);
  want = expected(0, 100, {50});
  std::fill_n(want.begin(), 16 * sector, 0xEE);
  EXPECT_EQ(file("DISC.ISO"), want);
  EXPECT_EQ(blocks_of(map_text()), "0+50+ 50+1- 51+49+");
}

// Sectors the map calls bad, with no retry pass, are not read again: the
// file still gets its full length, zeros where they are.
TEST_F(rescue, resume_from_a_map_gives_the_file_its_full_length) {
  write_file("DISC.ISO", expected(0, 40, {}));
  std::ofstream("DISC.ISO.map") << "0 - 1\n0 0x14000 +\n0x14000 0x1E000 -\n";
  host_test::type_key_when_asked('r');
  EXPECT_EQ(write(), status_done);
  // One read: the last 32 finished sectors (sector 16 among them), compared
  // with the disc; nothing is copied.
  EXPECT_EQ(host_test::device_counts_now().reads, 1u);
  std::vector<std::uint32_t> unread;
  for (std::uint32_t s = 40; s < 100; ++s) unread.push_back(s);
  EXPECT_EQ(file("DISC.ISO"), expected(0, 100, unread));
  EXPECT_EQ(blocks_of(map_text()), "0+40+ 40+60-");
  EXPECT_EQ(bad_sectors_all, 60u);
}

// ddrescue's fill and generate modes write their own status characters.
TEST_F(rescue, map_status_line_of_ddrescue_s_other_phases_is_read) {
  write_file("DISC.ISO", disc_);
  const std::pair<const char*, map_load_result> cases[] = {
      {"F", map_load_result::loaded},
      {"G", map_load_result::loaded},
      {"x", map_load_result::unreadable},
  };
  for (const auto& [phase, result] : cases) {
    SCOPED_TRACE(phase);
    map_reset(0, 100, block_status::untried);
    std::ofstream("DISC.ISO.map") << "0x32000 " << phase << " 1\n0 0x32000 +\n";
    EXPECT_EQ(load_map("DISC.ISO.map", 0, 100, disc_.size()), result);
    EXPECT_EQ(map_count(block_status::finished), result == map_load_result::loaded ? 100u : 0u);
  }
}

// The image reaches the disk before each map that claims sectors newly
// finished, and each map's temporary file before it is renamed over the map.
TEST_F(rescue, image_is_flushed_before_a_map_that_claims_new_sectors) {
  const std::vector<std::string> map_saved = {"flush DISC.ISO.map.tmp",
                                              "move DISC.ISO.map.tmp DISC.ISO.map"};
  const std::vector<std::string> image_flushed = {"flush DISC.ISO"};
  struct flush_case {
    const char* what;
    int failures;  // reads of sector 47 that fail
    bool retry_reads;
  };
  // Maps: the copy's start, its second pass's (the first finished sectors),
  // the trim's (so did the second pass), the retry's (so did the trim: 47
  // alone is left), the end (only when the retry read 47).
  const flush_case cases[] = {{"sector 47 never reads", -1, false},
                              {"sector 47 reads in the retry pass", 2, true}};
  for (const flush_case& c : cases) {
    SCOPED_TRACE(c.what);
    host_test::reset_drives();
    use_disc(disc_);
    std::filesystem::remove(folder_ / "DISC.ISO");
    host_test::fail_sectors('E', 47, 1, c.failures);
    retry_passes = 1;
    host_test::clear_file_events();
    EXPECT_EQ(write(), status_done);
    std::vector<std::string> want = map_saved;
    for (int save = 0; save < 3; ++save) {
      want.insert(want.end(), image_flushed.begin(), image_flushed.end());
      want.insert(want.end(), map_saved.begin(), map_saved.end());
    }
    if (c.retry_reads) want.insert(want.end(), image_flushed.begin(), image_flushed.end());
    want.insert(want.end(), map_saved.begin(), map_saved.end());
    EXPECT_EQ(host_test::file_events(), want);
  }
}

TEST_F(rescue, map_that_cannot_be_used_is_refused_before_anything_is_written) {
  using namespace std::string_literals;
  struct refusal {
    std::string map;
    const char* message;
  };
  const char* unreadable = "ERROR: \"DISC.ISO.map\" is not a map file.\n";
  const char* misfit = "ERROR: \"DISC.ISO.map\" is not the map of this image file.\n";
  const refusal cases[] = {
      {"0 ? 1\n0 0x32000 x\n", unreadable},
      {"0 ? 1\n0 0x10000 +\n0x11000 0x21000 ?\n", unreadable},  // a gap
      {"0 ? one\n0 0x32000 ?\n", unreadable},
      {"0 ? 0x1\n0 0x32000 ?\n", unreadable},  // the pass is decimal
      {"0\n0 0x32000 ?\n", unreadable},
      {"0 ? 1 2\n0 0x32000 ?\n", unreadable},
      {"0 x 1\n0 0x32000 ?\n", unreadable},
      {"0 ? 1\n0 0x32000 F\n", unreadable},  // a phase, not a block status
      {"0 ? 1\n0 0x32000 ? 5\n", unreadable},
      {"0 ? 1\n0 0x32000 ?+\n", unreadable},
      // An end past 2^64 that would make the next block at 0 look contiguous.
      {"0 ? 1\n0 0x800 ?\n0x800 0xFFFFFFFFFFFFF800 ?\n0 0x32000 +\n", unreadable},
      {"0 ? 1\n0 0x10000000000000000 ?\n", unreadable},
      {"0 ? 1\n0 0x32000 \0\n"s, unreadable},  // NUL as a status
      {"0 ? 1\n0 0x800\0junk ?\n0x800 0x31800 ?\n"s, unreadable},
      {"0 ?\0 1\n0 0x32000 ?\n"s, unreadable},
      {"0 ? 1\n0 -0x32000 ?\n", unreadable},
      {"0 ? 1\n+0 0x32000 ?\n", unreadable},
      {"0 ? 1\n08 0x32000 ?\n", unreadable},  // not octal
      {"0 ? 1\n0x 0x32000 ?\n", unreadable},
      // Lines longer than 64 KiB, wherever in the pieces read they end.
      {"# " + std::string(100'000, 'x') + "\n0 ? 1\n0 0x32000 ?\n", unreadable},
      {"# " + std::string(200'000, 'x') + "\n0 ? 1\n0 0x32000 ?\n", unreadable},
      {"0 ? 1\n# " + std::string(65'535, 'x') + "\n0 0x32000 ?\n", unreadable},
      {"0 ? 1\n0 0x31000 ?\n", misfit},      // too short
      {"0 + 1\n0 0x32000 +\n", misfit},      // finished beyond the file
      {"0 ? 1\n0x800 0x32000 ?\n", misfit},  // starts late
      // A bigger disc's map: the image's part finished as far as the file goes.
      {"0 ? 1\n0 0x1E000 +\n0x1E000 0x14000 ?\n0x32000 0x800 -\n", misfit},
  };
  std::vector<unsigned char> before(60 * sector, 0xEE);
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.map);
    write_file("DISC.ISO", before);
    std::ofstream("DISC.ISO.map") << c.map;
    host_test::type_key_when_asked('r');
    EXPECT_EQ(write(), status_cannot_write);
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(out.find("Writing"), std::string::npos);
    EXPECT_EQ(file("DISC.ISO"), before);
    EXPECT_EQ(map_text(), c.map);
  }
}

// Maps as ddrescue writes and reads them. The file holds 60 sectors of 0xEE:
// those the map calls finished stay, every other sector is read.
TEST_F(rescue, maps_of_ddrescue_are_read_as_it_reads_them) {
  struct accepted {
    const char* what;
    std::string map;
    std::uint32_t kept;  // sectors 0 .. kept - 1 stay as the file held them
  };
  const accepted cases[] = {
      {"empty: every sector untried", "", 0},
      {"comments only", "# Mapfile. Created by GNU ddrescue version 1.27\n# nothing yet\n", 0},
      {"a status line and no blocks", "0 ? 1\n", 0},
      {"no current pass (older ddrescue)", "0x1E000 ?\n0 0x1E000 +\n0x1E000 0x14000 ?\n", 60},
      {"fill mode", "0 F 1\n0 0x1E000 +\n0x1E000 0x14000 ?\n", 60},
      {"generate mode", "0x0 G 2\n0 0x1E000 +\n0x1E000 0x14000 ?\n", 60},
      {"decimal and octal numbers, comments after blocks",
       "0 ? 1\n0 122880 +  # sectors 0 to 59\n0360000 81920 ? # the rest\n", 60},
      {"512-byte sectors: sector 59 partly read is untried",
       "0 ? 1\n0 0x1DE00 +\n0x1DE00 0x200 ?\n0x1E000 0x14000 ?\n", 59},
      {"512-byte sectors: sector 58 partly failed is tried again",
       "0 * 1\n0 0x1D200 +\n0x1D200 0x200 *\n0x1D400 0x14C00 ?\n", 58},
      {"CR LF line ends", "0 ? 1\r\n0 0x1E000 +\r\n0x1E000 0x14000 ?\r\n", 60},
      {"no line end after the last block", "0 ? 1\n0 0x1E000 +\n0x1E000 0x14000 ?", 60},
      {"blocks of size 0", "0 ? 1\n0 0 ?\n0 0x1E000 +\n0x1E000 0 -\n0x1E000 0x14000 ?\n", 60},
      {"512-byte sectors: a block of size 0 inside a finished sector",
       "0 ? 1\n0 0x1DE00 +\n0x1DE00 0 ?\n0x1DE00 0x200 +\n0x1E000 0x14000 ?\n", 60},
      {"a comment line of 64 KiB",
       "# " + std::string(65'534, 'x') + "\n0 ? 1\n0 0x1E000 +\n0x1E000 0x14000 ?\n", 60},
      {"512-byte sectors: finished in two blocks",
       "0 ? 1\n0 0x1D200 +\n0x1D200 0xE00 +\n"
       "0x1E000 0x14000 ?\n",
       60},
  };
  for (const accepted& c : cases) {
    SCOPED_TRACE(c.what);
    // The disc's sectors but for 0 to 15, which show whether they were kept;
    // the resume compares sector 16 and the sectors before the first untried
    // one with the disc.
    std::vector<unsigned char> before = expected(0, 60, {});
    std::fill_n(before.begin(), 16 * sector, 0xEE);
    write_file("DISC.ISO", before);
    std::ofstream("DISC.ISO.map") << c.map;
    host_test::type_key_when_asked('r');
    EXPECT_EQ(write(), 0);
    EXPECT_EQ(err, "");
    std::vector<unsigned char> want = expected(0, 100, {});
    std::fill_n(want.begin(), std::size_t{std::min(c.kept, 16u)} * sector, 0xEE);
    EXPECT_EQ(file("DISC.ISO"), want);
    EXPECT_EQ(blocks_of(map_text()), "0+100+");
    // The copy reads chunks on the grid of 32 sectors from the first sector
    // not kept to the end: its reads, followed back from the last, tell
    // where it began.
    std::vector<host_test::device_read> reads = host_test::device_reads_made();
    std::uint32_t from = 100;
    for (auto r = reads.rbegin(); r != reads.rend() && r->first + r->count == from && from > c.kept;
         ++r) {
      EXPECT_TRUE(r->first % 32 == 0 || r->first == c.kept) << r->first;
      from = r->first;
    }
    EXPECT_EQ(from, c.kept);
  }
}

// ESC at a pause in each phase: the map on disk, already while the prompt
// waits, says only what the file holds.
TEST_F(rescue, esc_in_each_phase_leaves_a_map_that_matches_the_file) {
  struct abort_case {
    const char* phase;
    int polls;  // _kbhit calls that see nothing before the key is there
    const char* status_line;
  };
  // Sectors 40 and 47 are bad. Copy: 4 chunks, chunk 1 fails; trim: 32 to
  // 40 forward, 63 to 47 backward; scrape: 41 to 46; retry: 40, 47.
  const abort_case cases[] = {{"copy", 1, "64 ? 1"},
                              {"trim", 4 + 10, "63 * 1"},
                              {"scrape", 4 + 26 + 2, "44 / 1"},
                              {"retry", 4 + 32, "41 - 1"}};
  for (const abort_case& c : cases) {
    SCOPED_TRACE(c.phase);
    host_test::reset_drives();
    use_disc(disc_);
    host_test::fail_sectors('E', 40, 1);
    host_test::fail_sectors('E', 47, 1);
    std::filesystem::remove(folder_ / "DISC.ISO");
    retry_passes = 2;
    test_disc::poll_after_every_chunk();
    host_test::type_key('p', c.polls);
    host_test::type_key_when_asked(esc);
    // The map is written at the pause, before the prompt waits for a key.
    std::string map_at_the_prompt;
    host_test::at_next_key_wait([&] { map_at_the_prompt = map_text(); });
    EXPECT_EQ(write(), status_aborted);
    EXPECT_EQ(status_line_of(map_at_the_prompt), c.status_line);
    EXPECT_EQ(status_line_of(map_text()), c.status_line);
    expect_finished_sectors_written(0);
  }
}

// Ctrl-C or Ctrl-Break in each phase, and at a pause prompt: the run ends as
// ESC ends it, with the map on disk saying only what the file holds.
TEST_F(rescue, ctrl_c_in_each_phase_leaves_a_map_that_matches_the_file) {
  struct interrupt_case {
    const char* what;
    int polls;        // _kbhit calls that see nothing before the event
    bool at_a_pause;  // the event comes at the pause prompt the key opens
    DWORD event;
    const char* status_line;
    const char* heading;  // the phase's comment line
    const char* blocks;
  };
  // Sectors 40 and 47 are bad. Copy: 4 chunks, chunk 1 fails; trim: 32 to
  // 40 forward, 63 to 47 backward; scrape: 41 to 46; retry: 40, 47, then
  // (the second pass, backward) 47, 40.
  const interrupt_case cases[] = {
      {"copy", 1, false, CTRL_C_EVENT, "64 ? 1", "Copying", "0+32+ 32+32* 64+36?"},
      {"trim", 4 + 10, false, CTRL_BREAK_EVENT, "63 * 1", "Trimming failed chunks",
       "0+40+ 40+1- 41+21* 62+38+"},
      {"scrape", 4 + 26 + 2, false, CTRL_C_EVENT, "44 / 1", "Scraping failed chunks",
       "0+40+ 40+1- 41+3+ 44+3/ 47+1- 48+52+"},
      {"retry", 4 + 32, false, CTRL_C_EVENT, "41 - 1", "Retrying bad sectors",
       "0+40+ 40+1- 41+6+ 47+1- 48+52+"},
      {"second retry pass", 4 + 32 + 2, false, CTRL_C_EVENT, "47 - 2", "Retrying bad sectors",
       "0+40+ 40+1- 41+6+ 47+1- 48+52+"},
      {"pause prompt in the scrape", 4 + 26 + 2, true, CTRL_C_EVENT, "44 / 1",
       "Scraping failed chunks", "0+40+ 40+1- 41+3+ 44+3/ 47+1- 48+52+"},
  };
  for (const interrupt_case& c : cases) {
    SCOPED_TRACE(c.what);
    host_test::reset_drives();
    use_disc(disc_);
    host_test::reset_keyboard();
    test_disc::poll_after_every_chunk();
    host_test::fail_sectors('E', 40, 1);
    host_test::fail_sectors('E', 47, 1);
    std::filesystem::remove(folder_ / "DISC.ISO");
    retry_passes = 2;
    if (c.at_a_pause) {
      host_test::type_key('p', c.polls);
      host_test::send_console_event_when_asked(c.event);
    } else {
      host_test::send_console_event(c.event, c.polls);
    }
    EXPECT_EQ(write(), status_aborted);
    EXPECT_TRUE(interrupted());
    EXPECT_EQ(status_line_of(map_text()), c.status_line);
    EXPECT_NE(map_text().find(std::string("\n# ") + c.heading + "\n"), std::string::npos);
    EXPECT_EQ(blocks_of(map_text()), c.blocks);
    expect_finished_sectors_written(0);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "DISC.ISO.map.tmp"));
  }
  catch_interrupts();  // the flag down again for the tests that follow
}

TEST_F(rescue, run_ends_with_six_when_sectors_are_bad) {
  host_test::reset_drives();
  std::vector<unsigned char> disc = test_disc::image_with({});
  insert_disc('E', disc);
  host_test::fail_sectors('E', 3, 1);
  struct run_case {
    std::vector<std::string> args;
    exit_status status;
    const char* map;
    bool map_written;
  };
  const run_case cases[] = {
      {{"e", "-r"}, status_damaged, "TESTDISC.ISO.map", true},
      {{"e", "-s", "-r2"}, status_damaged, "TESTDISC.IA.map", true},
      {{"e", "-r", "-c"}, status_damaged, "TESTDISC.ISO.map", true},
      {{"e", "-r", "0x2"}, status_done, "TESTDISC.ISO.map", true},  // the first two sectors only
      {{"e", "0x2"}, status_done, "TESTDISC.ISO.map", false},
      // The map of the file Windows makes, without the trailing space.
      {{"e", "-r", "TESTDISC spc "}, status_damaged, "TESTDISC spc.map", true},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.args.back());
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      if (entry.path().filename().string().rfind("TESTDISC", 0) == 0)
        std::filesystem::remove(entry.path());
    test_support::run_result r = test_disc::run_drevik(c.args);
    std::string stdout_text = r.out;
    EXPECT_EQ(r.status, c.status);
    if (disc_handle != INVALID_HANDLE_VALUE) CloseHandle(disc_handle);
    disc_handle = INVALID_HANDLE_VALUE;
    bool damaged = c.status == status_damaged;
    std::string message =
        "Sectors that could not be read: 1; \"" + std::string(c.map) + "\" lists them.";
    EXPECT_EQ(stdout_text.find(message) != std::string::npos, damaged) << stdout_text;
    EXPECT_EQ(std::filesystem::exists(folder_ / c.map), c.map_written);
    bool sums = c.args.back() == "-c";
    EXPECT_EQ(stdout_text.find("as written: it has unreadable sectors") != std::string::npos, sums);
  }
}

// A sector that never reads is read once in the copy's chunk, once in the
// scrape and once in each retry pass.
TEST_F(rescue, retry_passes_as_many_as_the_option_gives) {
  host_test::reset_drives();
  insert_disc('E', test_disc::image_with({}));  // 20 sectors: one chunk
  host_test::fail_sectors('E', 3, 1);
  for (std::uint32_t passes : {10u, 205u}) {
    SCOPED_TRACE(passes);
    std::filesystem::remove(folder_ / "TESTDISC.ISO");
    host_test::clear_device_counts();
    test_support::run_result r = test_disc::run_drevik({"e", "-r" + std::to_string(passes)});
    if (disc_handle != INVALID_HANDLE_VALUE) CloseHandle(disc_handle);
    disc_handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(r.status, status_damaged);
    // Sector 16, the chunk, its 20 sectors one by one, then sector 3 again.
    EXPECT_EQ(host_test::device_counts_now().reads, 1 + 1 + 20 + passes);
  }
}

struct option_case {
  const char* arg;
  bool rescue;
  std::uint32_t passes;
};

class rescue_option : public test_disc::run_state_test {};

TEST_F(rescue_option, second_character_r_and_the_digits_after_it) {
  const option_case cases[] = {
      {"-r", true, 0},     {"/R", true, 0},      {"-r3", true, 3},
      {"/r12x", true, 12}, {"-rx", true, 0},     {"-rescue", true, 0},
      {"-r10", true, 10},  {"-r205", true, 205}, {"-r99999999999", true, 4294967295u},
      {"-x", false, 0},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.arg);
    test_disc::command_line cl({c.arg});
    scan_arguments(cl.argc(), cl.argv());
    EXPECT_EQ(rescue_mode, c.rescue);
    EXPECT_EQ(retry_passes, c.passes);
  }
  test_disc::command_line last({"-r5", "-r"});
  scan_arguments(last.argc(), last.argv());
  EXPECT_EQ(retry_passes, 0u);
}

using rescue_screen = test_disc::on_console<rescue>;

TEST_F(rescue_screen, progress_line_shows_the_phase_and_the_sectors_not_read) {
  // Paused in the copy after chunk 3 (chunk 2 failed), then in the trim.
  host_test::fail_sectors('E', 40, 2);
  test_disc::poll_after_every_chunk();
  host_test::type_key('p', 2);
  host_test::type_key_when_asked('c');
  host_test::type_key('p', 1 + 7);
  host_test::type_key_when_asked(esc);
  EXPECT_EQ(write(), status_aborted);
  // The file's 100 sectors give the count 3 columns and the bar 50 - 15
  // cells. The second key is seen one poll early (the first prompt looks
  // for a second key code): after the trim's 7th sector of 32, with 6
  // shown as done: 18.7 %, 26 quarter steps of 35 cells; 25 sectors not
  // read yet; 26 left to trim, in column 61.
  std::string bar =
      " 18.7% [" + std::string(6, '\xDB') + '\xB1' + std::string(28, '.') + "] trim    25 bad 26";
  EXPECT_EQ(bar.size(), 62u);
  EXPECT_EQ(row(0), bar + std::string(80 - bar.size(), ' '));
  EXPECT_EQ(row(1).rfind("Paused: press ESC to abort, anything else to continue.", 0), 0u);
}

// With -c the finished file is read back into the sums under a bar of its
// own: it starts on a clean line, and the end blanks it as it does the copy's.
TEST_F(rescue_screen, read_back_bar_starts_on_a_clean_line) {
  make_checksums = true;
  ASSERT_TRUE(begin_checksums());
  ASSERT_TRUE(begin_file_sums());
  EXPECT_EQ(write(), 0);
  make_checksums = false;
  EXPECT_EQ(row(0), std::string(80, ' '));
  EXPECT_EQ(row(1), std::string(80, ' '));
  EXPECT_EQ(host_test::console_cursor().Y, 0);
}

}  // namespace
