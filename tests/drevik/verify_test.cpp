// drevik -v: the disc read again and compared with the image, its outcome
// line and status, with -c, -r and -s, and ESC, pause and Ctrl-C in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "imager/command_line.h"
#include "imager/console/console.h"
#include "imager/pieces.h"
#include "imager/rescue.h"
#include "imager/run_state.h"
#include "imager/verify.h"
#include "map_words.h"
#include "platform/host/test_device_control.h"
#include "platform/host/test_drives.h"
#include "platform/host/test_keyboard.h"
#include "test_disc.h"

namespace {

constexpr int esc = 27;
const char verified[] = "Verified: the image is identical to the disc.";
const char size_line[] = "Writing \"TESTDISC.ISO\"; size: 81,920\n";

class verify_pass : public test_disc::disc_test {
 protected:
  void SetUp() override {
    disc_test::SetUp();
    host_test::reset_keyboard();
    test_disc::descriptor d;
    d.space_size = 40;
    disc_ = test_disc::image_with(d, 40);
    insert_disc('E', disc_);
  }
  void TearDown() override {
    host_test::reset_keyboard();
    catch_interrupts();  // the interrupt flag down again for the tests that follow
    disc_test::TearDown();
  }
  std::string text_of(const std::string& name) { return test_support::file_text(folder_ / name); }
  int run(std::vector<std::string> args) {
    test_support::run_result r = test_disc::run_drevik(std::move(args));
    if (disc_handle != INVALID_HANDLE_VALUE) CloseHandle(disc_handle);
    disc_handle = INVALID_HANDLE_VALUE;
    out = r.out;
    err = r.err;
    return r.status;
  }
  std::vector<unsigned char> image(const std::string& name = "TESTDISC.ISO") {
    return test_support::file_bytes(folder_ / name);
  }
  std::string last_line() {
    std::size_t end = out.size() - 1;
    std::size_t start = out.rfind('\n', end - 1);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - start - 1);
  }

  std::vector<unsigned char> disc_;
  std::string out, err;
};

class verify_option : public test_disc::run_state_test {};

TEST_F(verify_option, v_in_either_case_and_with_any_tail) {
  for (const char* arg : {"-v", "/V", "-verify"}) {
    test_disc::command_line cl({"e", arg});
    scan_arguments(cl.argc(), cl.argv());
    EXPECT_TRUE(verify_mode) << arg;
  }
  test_disc::command_line plain({"e", "-c", "-s"});
  scan_arguments(plain.argc(), plain.argv());
  EXPECT_FALSE(verify_mode);
}

TEST_F(verify_pass, good_disc_is_verified_and_each_sector_read_twice) {
  host_test::clear_device_counts();
  EXPECT_EQ(run({"e", "-v"}), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, size_line + std::string(verified) + "\n");
  EXPECT_EQ(image(), disc_);
  // Sector 16, then the copy's chunks of 32 and 8 sectors, then the verify's.
  EXPECT_EQ(host_test::device_counts_now().reads, 5u);
  // Without -v, nothing is read again.
  host_test::clear_device_counts();
  std::filesystem::remove(folder_ / "TESTDISC.ISO");
  EXPECT_EQ(run({"e"}), 0);
  EXPECT_EQ(out, size_line);
  EXPECT_EQ(host_test::device_counts_now().reads, 3u);
}

struct change_case {
  const char* what;
  std::vector<std::uint32_t> sectors;
  bool same;  // the same other bytes on every read from the second
  const char* line;
};

TEST_F(verify_pass, sectors_that_read_otherwise_end_with_seven) {
  const change_case cases[] = {
      {"other each time",
       {5},
       false,
       "Verify: 1 sector differs: sector 5. The disc read it otherwise the second time: a disc "
       "fault, not an image fault."
       " \"TESTDISC.ISO.map\" lists it; drevik -r1 reads it again when answered R (or given -k)."},
      {"other, then alike",
       {33, 7},
       true,
       "Verify: 2 sectors differ; the first is sector 7."
       " \"TESTDISC.ISO.map\" lists them; drevik -r1 reads them again when answered R (or given "
       "-k)."},
      // Sector 16 is read once before the copy: the copy itself reads it otherwise.
      {"sector 16",
       {16},
       false,
       "Verify: 1 sector differs: sector 16. The disc read it otherwise the second time: a disc "
       "fault, not an image fault."
       " \"TESTDISC.ISO.map\" lists it; drevik -r1 reads it again when answered R (or given -k)."},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.what);
    host_test::reset_drives();
    insert_disc('E', disc_);
    for (std::uint32_t s : c.sectors) host_test::change_sectors('E', s, 1, 2, c.same);
    std::filesystem::remove(folder_ / "TESTDISC.ISO");
    EXPECT_EQ(run({"e", "-v"}), 7);
    EXPECT_EQ(out, size_line + std::string(c.line) + "\n");
    EXPECT_EQ(err, "");
    // The map calls the differing sectors bad and the rest finished.
    std::string blocks;
    std::uint32_t at = 0;
    std::vector<std::uint32_t> bad(c.sectors.begin(), c.sectors.end());
    std::sort(bad.begin(), bad.end());
    for (std::uint32_t s : bad) {
      if (s > at) blocks += std::to_string(at) + "+" + std::to_string(s - at) + "+ ";
      blocks += std::to_string(s) + "+1- ";
      at = s + 1;
    }
    blocks += std::to_string(at) + "+" + std::to_string(40 - at) + "+";
    EXPECT_EQ(map_words::blocks_of(text_of("TESTDISC.ISO.map")), blocks);
  }
  // The image holds what the copy read.
  std::vector<unsigned char> copied = image();
  ASSERT_EQ(copied.size(), disc_.size());
  for (std::size_t i = 0; i < 2048; ++i) copied[16 * 2048 + i] ^= 0xA5 + 2;
  EXPECT_EQ(copied, disc_);
}

TEST_F(verify_pass, with_sums_the_line_says_they_are_those_written) {
  EXPECT_EQ(run({"e", "-v", "-c"}), 0);
  EXPECT_EQ(last_line(), std::string(verified) + " The sums read again are those written.");
  std::filesystem::remove(folder_ / "TESTDISC.ISO");
  host_test::change_sectors('E', 39, 1, 2, true);
  EXPECT_EQ(run({"e", "-v", "-c"}), 7);
  EXPECT_EQ(
      last_line(),
      "Verify: 1 sector differs: sector 39."
      " \"TESTDISC.ISO.map\" lists it; drevik -r1 reads it again when answered R (or given -k).");
}

TEST_F(verify_pass, after_a_rescue_unread_sectors_are_not_compared) {
  host_test::fail_sectors('E', 3, 1);
  host_test::fail_sectors('E', 20, 2);
  EXPECT_EQ(run({"e", "-r", "-v", "-c"}), 6);
  EXPECT_EQ(last_line(),
            "The 37 sectors that were read are identical to the disc; 3 were not read. The sums "
            "read again are those written.");
  EXPECT_NE(out.find("Sectors that could not be read: 3;"), std::string::npos) << out;
}

// A finished sector that fails when read again is tried on its own in its
// chunk; the others of the chunk still compare. With sectors the rescue
// could not read as well, the difference decides the status: seven.
TEST_F(verify_pass, after_a_rescue_a_sector_that_fails_now_is_a_disc_fault) {
  struct fault_case {
    const char* what;
    std::uint32_t unread;  // sectors from 35 on (another chunk) that never read
    const char* not_compared;
    const char* blocks;
  };
  const fault_case cases[] = {
      {"every sector read by the rescue", 0, "", "0+7+ 7+1- 8+32+"},
      {"and a sector the rescue could not read", 1,
       " 1 sector that could not be read was not compared.", "0+7+ 7+1- 8+27+ 35+1- 36+4+"},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.what);
    host_test::reset_drives();
    insert_disc('E', disc_);
    std::filesystem::remove(folder_ / "TESTDISC.ISO");
    std::filesystem::remove(folder_ / "TESTDISC.ISO.map");
    if (c.unread != 0) host_test::fail_sectors('E', 35, c.unread);
    host_test::fail_sectors_from('E', 7, 1, 2);
    EXPECT_EQ(run({"e", "-r", "-v"}), 7);
    EXPECT_EQ(last_line(),
              std::string("Verify: 1 sector differs: sector 7. The disc read it otherwise the "
                          "second time: a disc fault, not an image fault.") +
                  c.not_compared +
                  " \"TESTDISC.ISO.map\" lists it; drevik -r1 reads it again when answered R (or "
                  "given -k).");
    std::vector<unsigned char> want = disc_;
    std::fill_n(want.begin() + 35 * 2048, c.unread * 2048, 0);
    EXPECT_EQ(image(), want);
    // The rescue's map now calls sector 7 bad.
    EXPECT_EQ(map_words::blocks_of(text_of("TESTDISC.ISO.map")), c.blocks);
  }
}

// A disc taken out during the verify pass is no difference: the pass stops
// at the first read that finds no disc, says so, and ends with five, with
// the rescue's image and map as the copy left them.
TEST_F(verify_pass, a_disc_taken_out_during_the_pass_ends_it_with_five) {
  host_test::answer_drive_status('E');
  host_test::clear_device_counts();
  ASSERT_EQ(run({"e", "-r"}), 0) << err;
  const std::size_t copy_reads = host_test::device_reads_made().size();
  const std::string map = text_of("TESTDISC.ISO.map");
  std::filesystem::remove(folder_ / "TESTDISC.ISO");
  std::filesystem::remove(folder_ / "TESTDISC.ISO.map");
  // The copy's reads, then the verify pass's first finds no disc.
  host_test::take_disc_out_after('E', static_cast<int>(copy_reads));
  EXPECT_EQ(run({"e", "-r", "-v"}), 5);
  EXPECT_EQ(err,
            "ERROR: The disc or the drive went away at sector 0: the image is written, but the "
            "verify pass did not end.\n");
  EXPECT_EQ(out.find("Verify:"), std::string::npos) << out;
  EXPECT_EQ(image(), disc_);
  EXPECT_EQ(text_of("TESTDISC.ISO.map"), map);
  host_test::take_disc_out_after('E', -1);
}

TEST_F(verify_pass, every_piece_of_a_split_image) {
  host_test::change_sectors('E', 38, 1, 2, true);
  EXPECT_EQ(run({"e", "-s", "-v", "-c"}), 7);
  EXPECT_EQ(last_line(),
            "Verify: 1 sector differs: sector 38. \"TESTDISC.IA.map\" lists it; drevik -r1 "
            "reads it again when answered R (or given -k).");
  EXPECT_EQ(image("TESTDISC.IA"), disc_);
}

// A sector of the 30 that two pieces share is compared in both, and counted
// once: the line counts sectors of the disc.
TEST_F(verify_pass, a_shared_sector_of_two_pieces_counts_once) {
  constexpr std::uint32_t sectors = piece_stride + 40;
  test_disc::descriptor d;
  d.space_size = sectors;
  std::string disc = write_file("split.iso", test_disc::image_with(d, 17));
  std::filesystem::resize_file(disc, std::uint64_t{sectors} * 2048);
  constexpr std::uint32_t shared = piece_stride + 6;
  const change_case cases[] = {
      // Both copies read alike (reads 1 and 2), the verify's reads otherwise.
      {"other in both pieces",
       {},
       false,
       "Verify: 1 sector differs: sector 262,150. The disc read it otherwise the second time: a "
       "disc fault, not an image fault. \"TESTDISC.IA.map\", \"TESTDISC.IB.map\" list it; "
       "drevik -r1 reads it again when answered R (or given -k)."},
      // The copy of B reads otherwise already: A differs, B does not.
      {"other from B's copy on",
       {},
       true,
       "Verify: 1 sector differs: sector 262,150. \"TESTDISC.IA.map\" lists it; drevik -r1 "
       "reads it again when answered R (or given -k)."},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.what);
    host_test::add_drive('E', DRIVE_CDROM, disc);
    host_test::change_sectors('E', shared, 1, c.same ? 2 : 3, c.same);
    std::filesystem::remove(folder_ / "TESTDISC.IA");
    std::filesystem::remove(folder_ / "TESTDISC.IB");
    EXPECT_EQ(run({"e", "-s", "-v"}), 7);
    EXPECT_EQ(last_line(), c.line);
  }
  // A shared sector that does not read is left out of both, and counted once.
  host_test::add_drive('E', DRIVE_CDROM, disc);
  host_test::fail_sectors('E', shared, 1);
  std::filesystem::remove(folder_ / "TESTDISC.IA");
  std::filesystem::remove(folder_ / "TESTDISC.IB");
  EXPECT_EQ(run({"e", "-s", "-r", "-v"}), 6);
  EXPECT_EQ(last_line(),
            "The 262,183 sectors that were read are identical to the disc; 1 was not read.");
}

TEST_F(verify_pass, esc_at_a_pause_and_ctrl_c_end_it_with_five) {
  // The copy's two chunks, then the verify's first: the key comes with its poll.
  test_disc::poll_after_every_chunk();
  host_test::type_key('p', 2);
  host_test::type_key_when_asked(esc);
  EXPECT_EQ(run({"e", "-v"}), 5);
  EXPECT_EQ(out, size_line);
  EXPECT_EQ(image(), disc_);

  // A pause answered with another key goes on.
  std::filesystem::remove(folder_ / "TESTDISC.ISO");
  test_disc::poll_after_every_chunk();
  host_test::type_key('p', 2);
  host_test::type_key_when_asked('c');
  EXPECT_EQ(run({"e", "-v"}), 0);
  EXPECT_EQ(out, size_line + std::string(verified) + "\n");

  // Ctrl-C during the verify's first read: sector 16 and two chunks before it.
  std::filesystem::remove(folder_ / "TESTDISC.ISO");
  test_disc::poll_after_every_chunk();
  host_test::send_console_event_on_read(CTRL_C_EVENT, 4);
  EXPECT_EQ(run({"e", "-v"}), 5);
  EXPECT_EQ(out, size_line);
}

using verify_screen = test_disc::on_console<verify_pass>;

TEST_F(verify_screen, progress_line_shows_the_verify_phase) {
  // Paused after the verify's first chunk, which found sector 2 other: the
  // line stands as drawn before the chunk, with the count brought up to date;
  // the field of 17 columns takes its place from the bar.
  host_test::change_sectors('E', 2, 1, 2, true);
  test_disc::poll_after_every_chunk();
  host_test::type_key('p', 2);
  host_test::type_key_when_asked(esc);
  EXPECT_EQ(run({"e", "-v"}), 5);
  std::string line = row(0);
  std::string shown = "  0.0% [" + std::string(33, '.') + "] verify  1 differ 40";
  EXPECT_EQ(line, shown + std::string(80 - shown.size(), ' '));
  EXPECT_EQ(row(1).rfind("Paused: press ESC to abort, anything else to continue.", 0), 0u);
}

// A resume first compares the 32 sectors before the last 32 (which are
// written again) and, in the first file, sector 16 with the disc.
class resume_check : public test_disc::piece_test {};

struct resumed_file_case {
  const char* what;
  std::uint32_t sectors;               // of the file, from the disc's
  std::vector<std::uint32_t> changed;  // sectors of the file that differ from the disc
  std::vector<std::uint32_t> zeroed;   // sectors of the file that hold zeros
  bool rescue;
  const char* map;  // rescue mode: the file's map, or nullptr
  int status;
  const char* error;
};

TEST_F(resume_check, a_file_from_another_disc_is_left_unchanged_with_three) {
  const resumed_file_case cases[] = {
      {"another disc",
       80,
       {16, 17, 40, 79},
       {},
       false,
       nullptr,
       3,
       "ERROR: \"DISC.ISO\" does not match the disc at sector 16.\n"},
      {"sector 16 alone",
       100,
       {16},
       {},
       false,
       nullptr,
       3,
       "ERROR: \"DISC.ISO\" does not match the disc at sector 16.\n"},
      {"before the last 32",
       100,
       {40},
       {},
       false,
       nullptr,
       3,
       "ERROR: \"DISC.ISO\" does not match the disc at sector 40.\n"},
      // The last 32 sectors are written again without a look, as before.
      {"torn tail", 70, {38, 50, 69}, {}, false, nullptr, 0, ""},
      // What lies before the compared sectors is kept as it is.
      {"earlier sector", 100, {10}, {}, false, nullptr, 0, ""},
      // Zeros where a rescue left a bad sector are no difference.
      {"rescued zeros", 80, {}, {20, 47}, true, nullptr, 0, ""},
      {"rescued other",
       80,
       {47},
       {20},
       true,
       nullptr,
       3,
       "ERROR: \"DISC.ISO\" does not match the disc at sector 47.\n"},
      // With a map, the last finished sectors before the first untried one,
      // after the last one that is not finished.
      {"map",
       60,
       {10, 44},
       {45},
       true,
       "0 ? 1\n0 0x16800 +\n0x16800 0x800 -\n0x17000 0x7000 +\n0x1E000 0x14000 ?\n",
       0,
       ""},
      {"map other",
       60,
       {10, 50},
       {45},
       true,
       "0 ? 1\n0 0x16800 +\n0x16800 0x800 -\n0x17000 0x7000 +\n0x1E000 0x14000 ?\n",
       3,
       "ERROR: \"DISC.ISO\" does not match the disc at sector 50.\n"},
  };
  for (const resumed_file_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> file = disc_sectors(0, c.sectors);
    file.resize(file.size() + 1000, 0xEE);  // a partial sector after the whole ones
    for (std::uint32_t s : c.changed) std::fill_n(file.begin() + s * 2048, 2048, 0xEE);
    for (std::uint32_t s : c.zeroed) std::fill_n(file.begin() + s * 2048, 2048, 0);
    write_file("DISC.ISO", file);
    std::filesystem::remove(folder_ / "DISC.ISO.map");
    if (c.map != nullptr) std::ofstream("DISC.ISO.map") << c.map;
    rescue_mode = c.rescue;
    host_test::type_key_when_asked('r');
    EXPECT_EQ(write(), c.status);
    EXPECT_EQ(err, c.error);
    if (c.status != 0) {
      EXPECT_EQ(image(), file);
      continue;
    }
    // Resumed: the file is the disc's but for what was kept (before the last
    // 32 sectors, or what the map calls finished) and zeros a rescue left.
    std::vector<unsigned char> expected = disc_;
    std::uint32_t kept = c.map != nullptr ? c.sectors : c.sectors - 32;
    for (std::uint32_t s : c.changed)
      if (s < kept) std::fill_n(expected.begin() + s * 2048, 2048, 0xEE);
    // Without a map a rescue reads its kept zeros again, and this disc reads.
    if (c.map != nullptr || !c.rescue)
      for (std::uint32_t s : c.zeroed) std::fill_n(expected.begin() + s * 2048, 2048, 0);
    EXPECT_EQ(image(), expected);
  }
}

}  // namespace
