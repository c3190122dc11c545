// How far the image reaches: every session whole (with or without gaps
// between them), the drive's lead-outs, table of contents addresses past 255
// minutes, partitions appended after the volume, run-out sectors, tables
// that make no sense, the look after the image's end, and a disc taken out.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "disc_access/disc_access.h"
#include "imager/disc_layout.h"
#include "imager/udf_descriptor.h"
#include "platform/host/test_device_control.h"
#include "platform/host/test_drives.h"
#include "platform/host/test_keyboard.h"
#include "test_disc.h"
#include "udf_disc.h"

namespace {

using host_test::audio_track;
using host_test::data_track;
using test_disc::descriptor;
using test_disc::with_zeros;

class disc_extent : public test_disc::disc_test {
 protected:
  void TearDown() override {
    reset_disc_layout();
    disc_test::TearDown();
  }
  std::vector<unsigned char> image(const char* name) {
    return test_support::file_bytes(folder_ / name);
  }
  // A disc of two data sessions (at 0 and 60, the lead-out at 100) in E:,
  // the runs given as (first, count) failing; the image and map of a run
  // before are removed.
  void insert_two_sessions(const std::vector<unsigned char>& disc,
                           const std::vector<std::pair<std::uint32_t, std::uint32_t>>& failing) {
    std::filesystem::remove(folder_ / "S2.ISO");
    std::filesystem::remove(folder_ / "S2.ISO.map");
    insert_disc('E', disc);
    host_test::set_toc('E', {{data_track, 0}, {data_track, 60}}, 100);
    for (auto [first, count] : failing) host_test::fail_sectors('E', first, count);
  }
};

void put_descriptor(std::vector<unsigned char>& disc, std::uint32_t at, const char* label,
                    std::uint32_t size) {
  descriptor d;
  d.label = label;
  d.space_size = size;
  std::vector<unsigned char> one = test_disc::image_with(d, 17);
  std::memcpy(disc.data() + std::size_t{at} * 2048, one.data() + 16 * 2048, 2048);
}

// Sessions as (start, size counted from the start), as genisoimage -C and
// xorriso write them, on a patterned disc of the given length.
std::vector<unsigned char> sessions_disc(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& s, std::uint32_t sectors) {
  std::vector<unsigned char> disc = test_disc::patterned(sectors);
  const char* labels[] = {"S1", "S2", "S3", "S4", "S5"};
  for (std::size_t i = 0; i < s.size(); ++i)
    put_descriptor(disc, s[i].first + 16, labels[i], s[i].second);
  return disc;
}

TEST_F(disc_extent, sessions_without_gaps_are_read_whole) {
  // Each later session's size (275) reaches past its start (266 ...) and is
  // counted from it: no sector of a session is written as zeros unread. The
  // second session starts exactly where the first volume ends.
  for (std::uint32_t count : {2u, 3u, 5u}) {
    SCOPED_TRACE(count);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> s = {{0, 266}};
    std::vector<host_test::toc_track> tracks = {{data_track, 0}};
    std::uint32_t at = 266;
    for (std::uint32_t i = 1; i < count; ++i, at += 275) {
      s.push_back({at, 275});
      tracks.push_back({data_track, at});
    }
    std::vector<unsigned char> disc = sessions_disc(s, at);
    std::filesystem::remove(folder_ / (std::string("S") + std::to_string(count) + ".ISO"));
    insert_disc('E', disc);
    host_test::set_toc('E', tracks, at);
    test_support::run_result r = test_disc::run_drevik({"e"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("lie between the sessions"), std::string::npos) << r.out;
    EXPECT_EQ(image((std::string("S") + std::to_string(count) + ".ISO").c_str()), disc);
  }
}

TEST_F(disc_extent, cd_gaps_are_zeros_and_a_middle_session_larger_than_its_start_is_whole) {
  // 300 sectors at 0; the CD gap of 11,400; 12,000 sectors at 11,700 (a size
  // that reaches past its start); the gap of 6,900; 100 sectors at 30,600.
  std::vector<unsigned char> disc =
      sessions_disc({{0, 300}, {11'700, 12'000}, {30'600, 100}}, 30'700);
  disc = with_zeros(disc, {{300, 11'700}, {23'700, 30'600}});
  insert_disc('E', disc);
  host_test::set_toc('E', {{data_track, 0}, {data_track, 11'700}, {data_track, 30'600}}, 30'700);
  host_test::fail_sectors('E', 300, 11'400);
  host_test::fail_sectors('E', 23'700, 6'900);
  test_support::run_result r = test_disc::run_drevik({"e"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out.rfind("The image holds 3 sessions; the last one starts at sector 30,600.\n"
                  "Sectors 12,000 to 23,699 end a session: they are read up to the first that does "
                  "not read, and the rest up to the next session is written as zeros.\n"
                  "Sectors 300 to 11,699 lie between the sessions and are written as zeros.\n"
                  "Sectors 23,700 to 30,599 lie between the sessions and are written as zeros.\n",
                  0),
      0u)
      << r.out;
  EXPECT_EQ(image("S3.ISO"), disc);
}

TEST_F(disc_extent, the_drives_lead_outs_settle_the_gaps_unread) {
  std::vector<unsigned char> disc = sessions_disc({{0, 20}, {60, 40}}, 100);
  disc = with_zeros(disc, {{25, 60}});
  insert_two_sessions(disc, {});
  // The first session's lead-out at 25: sectors 20 to 24 are its data.
  host_test::answer_toc_ex('E', {25, 100});
  host_test::fail_sectors('E', 25, 35);
  test_support::run_result r = test_disc::run_drevik({"e"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("The image holds 2 sessions; the last one starts at sector 60.\n"
                        "Sectors 25 to 59 lie between the sessions and are written as zeros.\n",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(image("S2.ISO"), disc);
  for (const host_test::device_read& read : host_test::device_reads_made())
    EXPECT_FALSE(read.first + read.count > 25 && read.first < 60) << read.first;
}

TEST_F(disc_extent, an_unsettled_session_end_is_read_up_to_its_first_unreadable_sector) {
  // The descriptor says 20 sectors; 20 to 29 read, 30 to 59 do not. No
  // question is asked (no key is typed: a question would abort).
  std::vector<unsigned char> disc = sessions_disc({{0, 20}, {60, 40}}, 100);
  disc = with_zeros(disc, {{30, 60}});
  for (bool rescue : {false, true}) {
    SCOPED_TRACE(rescue);
    insert_two_sessions(disc, {{30, 30}});
    test_support::run_result r = test_disc::run_drevik(
        rescue ? std::vector<std::string>{"e", "-r", "-v"} : std::vector<std::string>{"e", "-v"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("Sectors 20 to 59 end a session"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Verified: the image is identical to the disc."), std::string::npos)
        << r.out;
    EXPECT_EQ(image("S2.ISO"), disc);
  }
}

TEST_F(disc_extent, a_bad_sector_inside_an_unsettled_session_end_is_no_gap) {
  // The descriptor says 20 sectors; the session's data reaches 59 (no gap,
  // as DVD recorders write sessions) or 29 (a gap from 30 on). A sector that
  // does not read but has data after it is a bad sector: the rescue maps it
  // bad and images every other sector; it does not end the session there.
  struct bad_case {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bad;  // (first, count)
    std::uint32_t gap;                                         // 0: none
    std::uint32_t bad_count;
  };
  const bad_case cases[] = {{{{20, 1}}, 0, 1},            // the sector at the descriptor's end
                            {{{25, 1}}, 0, 1},            // inside the run read up to its end
                            {{{25, 16}}, 0, 16},          // a bad run across two chunks
                            {{{25, 1}}, 30, 1},           // a bad sector, then the gap
                            {{{20, 1}, {40, 3}}, 0, 4}};  // two bad spots
  for (const bad_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bad.front().first << " gap " << c.gap);
    std::vector<unsigned char> disc = sessions_disc({{0, 20}, {60, 40}}, 100);
    if (c.gap != 0) disc = with_zeros(disc, {{c.gap, 60}});
    std::vector<unsigned char> expected = disc;
    for (auto [first, count] : c.bad)
      std::fill_n(expected.begin() + std::ptrdiff_t{first} * 2048, std::size_t{count} * 2048, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> failing = c.bad;
    if (c.gap != 0) failing.emplace_back(c.gap, 60 - c.gap);
    insert_two_sessions(disc, failing);
    test_support::run_result r = test_disc::run_drevik({"e", "-r", "-v"});
    EXPECT_EQ(r.status, 6) << r.err << r.out;
    EXPECT_NE(r.out.find("Sectors that could not be read: " + std::to_string(c.bad_count) + ";"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Verified: the image is identical"), std::string::npos) << r.out;
    EXPECT_EQ(image("S2.ISO"), expected);
    // Without -r the first bad sector is a read error, never zeros unasked.
    insert_two_sessions(disc, failing);
    r = test_disc::run_drevik({"e"});
    EXPECT_EQ(r.status, 5) << r.err << r.out;
    EXPECT_NE(
        r.err.find("ERROR: Cannot read sector " + std::to_string(c.bad.front().first) + " of E:."),
        std::string::npos)
        << r.err;
  }
}

TEST_F(disc_extent, the_last_session_ends_before_its_two_run_out_sectors) {
  std::vector<unsigned char> disc = sessions_disc({{0, 20}, {60, 38}}, 100);
  disc = with_zeros(disc, {{20, 60}});
  for (bool rescue : {false, true}) {
    SCOPED_TRACE(rescue);
    insert_two_sessions(disc, {{20, 40}, {98, 2}});
    test_support::run_result r = test_disc::run_drevik(rescue ? std::vector<std::string>{"e", "-r"}
                                                              : std::vector<std::string>{"e"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Writing \"S2.ISO\"; size: 200,704\n"), std::string::npos) << r.out;
    EXPECT_EQ(image("S2.ISO"), test_disc::sectors_of(disc, 0, 98));
  }
}

// Sector 16 unreadable: the first session's end is not guessed, a bad
// sector in it is no session end, and the gap is not read sector by sector.
TEST_F(disc_extent, a_first_session_without_its_descriptor_is_read_as_data) {
  std::vector<unsigned char> disc = sessions_disc({{0, 20}, {11'420, 40}}, 11'460);
  disc = with_zeros(disc, {{20, 11'420}});
  insert_disc('E', disc);
  host_test::set_toc('E', {{data_track, 0}, {data_track, 11'420}}, 11'460);
  host_test::fail_sectors('E', 16, 1);
  host_test::fail_sectors('E', 20, 11'400);
  host_test::clear_device_counts();
  test_support::run_result r = test_disc::run_drevik({"e", "-r"});
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_EQ(image("S2.ISO"), with_zeros(disc, {{16, 17}}));
  std::uint32_t gap_reads = 0;
  for (const host_test::device_read& read : host_test::device_reads_made())
    if (read.first + read.count > 20 && read.first < 11'420) ++gap_reads;
  EXPECT_EQ(gap_reads, 1u);  // the look at the gap's first sector
}

TEST_F(disc_extent, rescue_mode_images_the_table_when_the_last_descriptor_is_lost) {
  std::vector<unsigned char> disc = sessions_disc({{0, 20}, {60, 40}}, 100);
  disc = with_zeros(disc, {{20, 60}});
  insert_two_sessions(disc, {{20, 40}, {76, 1}});
  test_support::run_result r = test_disc::run_drevik({"e", "-r"});
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_EQ(r.out.rfind("The volume descriptor of the last session (sector 76) cannot be read: "
                        "imaging the 100 sectors of the table of contents as a disc without a "
                        "label.\n",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(image("CD.ISO"), with_zeros(disc, {{76, 77}}));
  std::string map = test_support::file_text(folder_ / "CD.ISO.map");
  EXPECT_NE(map.find("0x00026000  0x00000800  -\n"), std::string::npos) << map;
}

TEST_F(disc_extent, addresses_past_255_minutes_come_in_lba_or_are_unwrapped) {
  // A two-session DVD: the second session at 1,200,000, the lead-out at
  // 1,300,000, on a sparse disc file with its descriptor in place.
  std::string path = (folder_ / "dvd.iso").string();
  {
    std::ofstream f(path, std::ios::binary);
    std::vector<unsigned char> d = test_disc::image_with({}, 17);
    f.seekp(std::streamoff{1'200'016} * 2048);
    f.write(reinterpret_cast<const char*>(d.data() + 16 * 2048), 2048);
  }
  ASSERT_EQ(::truncate(path.c_str(), off_t{1'300'000} * 2048), 0);
  test_disc::ensure_sector_buf();
  for (bool lba : {true, false}) {
    SCOPED_TRACE(lba);
    host_test::reset_drives();
    host_test::add_drive('E', DRIVE_CDROM, path);
    host_test::set_toc('E', {{data_track, 0}, {data_track, 1'200'000}}, 1'300'000);
    if (lba) host_test::answer_toc_ex('E');
    disc_handle = open_source("//./E:");
    disc_toc toc;
    ASSERT_TRUE(read_toc(toc));
    ASSERT_EQ(toc.count, 2u);
    EXPECT_EQ(toc.tracks[0].start, 0u);
    EXPECT_EQ(toc.tracks[1].start, 1'200'000u);
    EXPECT_EQ(toc.lead_out, 1'300'000u);
    CloseHandle(disc_handle);
  }
  disc_handle = INVALID_HANDLE_VALUE;
}

// An MBR entry at 446 + 16 i: type, first block, blocks.
void put_mbr_entry(std::vector<unsigned char>& disc, int i, unsigned char type, std::uint32_t first,
                   std::uint32_t count) {
  unsigned char* e = disc.data() + 446 + 16 * i;
  e[4] = type;
  udf_disc::put32(e + 8, first);
  udf_disc::put32(e + 12, count);
  disc[510] = 0x55;
  disc[511] = 0xAA;
}

void put64(unsigned char* p, std::uint64_t v) {
  udf_disc::put32(p, static_cast<std::uint32_t>(v));
  udf_disc::put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

TEST_F(disc_extent, partitions_after_the_volume_are_imaged_whole) {
  descriptor d;
  d.space_size = 40;
  struct partition_case {
    const char* what;
    bool gpt;
    std::uint32_t length;  // the drive's, in sectors
    std::uint32_t expected;
  };
  const partition_case cases[] = {
      {"MBR: the last partition ends at block 241, sector 61", false, 100, 61},
      {"GPT: its backup header at block 399", true, 100, 100},
      {"never past the drive's length", true, 90, 90},
  };
  for (const partition_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> disc = test_disc::image_with(d, 100);
    std::memset(disc.data(), 0, 2048);
    if (c.gpt) {
      put_mbr_entry(disc, 0, 0xEE, 1, 1000);  // protective: counts through the GPT alone
      unsigned char* h = disc.data() + 512;
      std::memcpy(h, "EFI PART", 8);
      put64(h + 32, 399);  // the backup header
      put64(h + 72, 2);    // entries at block 2
      udf_disc::put32(h + 80, 4);
      udf_disc::put32(h + 84, 128);
      unsigned char* entry = disc.data() + 1024;
      entry[0] = 0x28;  // a type GUID
      put64(entry + 32, 160);
      put64(entry + 40, 300);
    } else {
      put_mbr_entry(disc, 0, 0x17, 0, 160);  // inside the volume
      put_mbr_entry(disc, 1, 0xEF, 200, 41);
    }
    disc.resize(std::size_t{c.length} * 2048);
    std::filesystem::remove(folder_ / "TESTDISC.ISO");
    insert_disc('E', disc);
    test_support::run_result r = test_disc::run_drevik({"e"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("The image holds the partitions after the volume: " +
                              std::to_string(c.expected) + " sectors.\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(image("TESTDISC.ISO"), test_disc::sectors_of(disc, 0, c.expected));
  }
  // Without a partition past it, the volume alone, and no sector 0 read
  // when the disc holds nothing after the volume.
  std::vector<unsigned char> disc = test_disc::image_with(d, 40);
  put_mbr_entry(disc, 0, 0x17, 0, 160);
  std::filesystem::remove(folder_ / "TESTDISC.ISO");
  insert_disc('E', disc);
  test_support::run_result r = test_disc::run_drevik({"e"});
  EXPECT_EQ(r.out, "Writing \"TESTDISC.ISO\"; size: 81,920\n");
  EXPECT_EQ(image("TESTDISC.ISO"), disc);
}

TEST_F(disc_extent, a_table_that_makes_no_sense_is_not_used) {
  descriptor d;
  d.space_size = 30;
  std::vector<unsigned char> disc = with_zeros(test_disc::image_with(d, 100), {{30, 100}});
  struct toc_case {
    const char* what;
    std::vector<host_test::toc_track> tracks;
    std::uint32_t lead_out;
  };
  const toc_case cases[] = {
      {"tracks that do not ascend", {{data_track, 0}, {data_track, 60}, {data_track, 40}}, 100},
      {"a track past the lead-out", {{data_track, 0}, {data_track, 60}}, 50},
      {"an audio track inside the data session",
       {{data_track, 0}, {audio_track, 10}, {data_track, 60}},
       100},
  };
  for (const toc_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder_ / "TESTDISC.ISO");
    insert_disc('E', disc);
    host_test::set_toc('E', c.tracks, c.lead_out);
    test_support::run_result r = test_disc::run_drevik({"e"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "The drive's table of contents does not fit the disc (tracks out of order, past the "
              "lead-out or inside a data session): it is not used.\n"
              "Writing \"TESTDISC.ISO\"; size: 61,440\n");
    EXPECT_EQ(image("TESTDISC.ISO"), test_disc::sectors_of(disc, 0, 30));
  }
}

TEST_F(disc_extent, data_after_the_image_is_told) {
  descriptor d;
  d.space_size = 30;
  std::vector<unsigned char> disc =
      with_zeros(test_disc::image_with(d, 100), {{30, 40}, {45, 100}});
  insert_disc('E', disc);
  test_support::run_result r = test_disc::run_drevik({"e"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("The disc holds data after the image's end (sectors 40 to 44).\n", 0), 0u)
      << r.out;
  // A count given is the image's end as the user wants it.
  std::filesystem::remove(folder_ / "TESTDISC.ISO");
  r = test_disc::run_drevik({"e", "30"});
  EXPECT_EQ(r.out, "Writing \"TESTDISC.ISO\"; size: 61,440\n");
}

TEST_F(disc_extent, extended_reads_are_asked_before_reading) {
  insert_disc('E', test_disc::image_with({}));
  test_support::run_result r = test_disc::run_drevik({"e"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(host_test::extended_reads_asked('E'), 1u);
}

TEST_F(disc_extent, udf_volumes_end_before_their_run_out_sectors) {
  struct udf_case {
    const char* what;
    std::uint32_t sectors;  // the volume's
    bool vat;
    std::uint32_t extra;  // run-out sectors the drive's length counts
  };
  const udf_case cases[] = {
      {"anchor two sectors before the drive's end", 600, false, 2},
      {"VAT two sectors before it", 600, true, 2},
  };
  for (const udf_case& c : cases) {
    SCOPED_TRACE(c.what);
    udf_disc::layout l;
    l.sectors = c.sectors;
    l.vat = c.vat;
    l.anchor_before_end = !c.vat;
    std::vector<unsigned char> disc = udf_disc::image(l);
    std::vector<unsigned char> longer = test_disc::patterned(c.sectors + c.extra);
    std::copy(disc.begin(), disc.end(), longer.begin());
    std::filesystem::remove(folder_ / "MY.ISO");
    insert_disc('E', longer);
    host_test::fail_sectors('E', c.sectors, c.extra);
    test_support::run_result r = test_disc::run_drevik({"e"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("UDF disc, 600 sectors.\n", 0), 0u) << r.out;
    EXPECT_EQ(image("MY.ISO"), disc);
  }
}

// UDF 1.50: a file entry of type 0 whose embedded data ends with the
// table's identifier and the place of the one before.
TEST_F(disc_extent, a_udf_150_table_confirms_the_length) {
  udf_disc::layout l;
  l.vat = true;
  l.anchor_before_end = false;
  std::vector<unsigned char> disc = udf_disc::image(l);
  unsigned char* fe = disc.data() + std::size_t{599} * 2048;
  std::memset(fe, 0, 2048);
  fe[34] = 3;                     // data recorded in the entry
  udf_disc::put32(fe + 172, 44);  // 8 bytes of entries, the identifier, the place
  std::memcpy(fe + 176 + 8 + 1, "*UDF Virtual Alloc Tbl", 22);
  udf_disc::seal_tag(fe, 261, 42);
  insert_disc('E', disc);
  std::filesystem::remove(folder_ / "MY.ISO");
  test_support::run_result r = test_disc::run_drevik({"e"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(image("MY.ISO"), disc);
  // Without the identifier it is no table.
  std::memset(fe + 176 + 8 + 1, 'x', 22);
  udf_disc::seal_tag(fe, 261, 42);
  insert_disc('E', disc);
  r = test_disc::run_drevik({"e"});
  EXPECT_EQ(r.status, 2);
}

TEST_F(disc_extent, a_disc_taken_out_during_a_rescue_is_no_bad_sector) {
  descriptor d;
  d.space_size = 200;
  std::vector<unsigned char> disc = test_disc::image_with(d, 200);
  insert_disc('E', disc);
  host_test::answer_drive_status('E');
  // Sector 16, then two chunks; the third read finds no disc.
  host_test::take_disc_out_after('E', 3);
  test_support::run_result r = test_disc::run_drevik({"e", "-r"});
  EXPECT_EQ(r.status, status_aborted);
  EXPECT_EQ(r.err,
            "ERROR: The disc or the drive went away: \"TESTDISC.ISO.map\" keeps what is left to "
            "read, and the same command resumes it.\n");
  std::string map = test_support::file_text(folder_ / "TESTDISC.ISO.map");
  EXPECT_NE(map.find("0x00000000  0x00020000  +\n0x00020000  0x00044000  ?\n"), std::string::npos)
      << map;
  // Put back, the same command resumes to the whole disc.
  host_test::take_disc_out_after('E', -1);
  host_test::type_key_when_asked('r');
  r = test_disc::run_drevik({"e", "-r"});
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(image("TESTDISC.ISO"), disc);
}

// Rescue mode, sector 16 of a UDF disc unreadable: the anchor at 256 tells
// the volume, which is named from its label; sector 16 starts bad.
TEST_F(disc_extent, a_udf_disc_without_sector_16_is_found_by_its_anchors) {
  udf_disc::layout l;
  std::vector<unsigned char> disc = udf_disc::image(l);
  insert_disc('E', disc);
  host_test::fail_sectors('E', 16, 1);
  test_support::run_result r = test_disc::run_drevik({"e", "-r"});
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_EQ(r.out.rfind("Sector 16 (the volume descriptor) cannot be read: the UDF volume is "
                        "found by its anchor at sector 256.\nUDF disc, 600 sectors.\nWriting "
                        "\"MY.ISO\"; size: 1,228,800\n",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(image("MY.ISO"), with_zeros(disc, {{16, 17}}));
}

}  // namespace
