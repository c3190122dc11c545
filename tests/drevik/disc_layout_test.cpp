// The disc's table of contents: audio CDs refused, mixed and single-session
// discs imaged from the descriptor as ever, multi-session and enhanced CDs
// imaged whole through the last session's descriptor with the sectors
// between the sessions as zeros.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "imager/disc_layout.h"
#include "platform/host/test_device_control.h"
#include "test_disc.h"

namespace {

using host_test::audio_track;
using host_test::data_track;
using test_disc::descriptor;
using test_disc::sectors_of;
using test_disc::with_zeros;

class disc_layout : public test_disc::disc_test {
 protected:
  void TearDown() override {
    reset_disc_layout();
    disc_test::TearDown();
  }
  test_support::run_result run(std::vector<std::string> args) {
    return test_disc::run_drevik(std::move(args));
  }
  std::vector<unsigned char> image(const char* name) {
    return test_support::file_bytes(folder_ / name);
  }
  // Runs drevik e: and expects status 0, standard output that begins with
  // the lines, and the image name holding expected.
  void expect_imaged(const std::string& lines, const char* name,
                     const std::vector<unsigned char>& expected) {
    test_support::run_result r = run({"e"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(lines, 0), 0u) << r.out;
    EXPECT_EQ(image(name), expected);
  }
  std::string text_of(const char* name) { return test_support::file_text(folder_ / name); }
};

// Puts a descriptor into the disc's sector at.
void put_descriptor(std::vector<unsigned char>& disc, std::uint32_t at, const descriptor& d) {
  std::vector<unsigned char> one = test_disc::image_with(d, 17);
  std::memcpy(disc.data() + std::size_t{at} * 2048, one.data() + 16 * 2048, 2048);
}

// A disc of 100 sectors: the first session's volume of 30 sectors at 0
// (FIRST), the second session from sector 60 (SECOND), its descriptor
// giving second_size.
std::vector<unsigned char> two_sessions(std::uint32_t second_size) {
  std::vector<unsigned char> disc = test_disc::patterned(100);
  descriptor first;
  first.label = "FIRST";
  first.space_size = 30;
  put_descriptor(disc, 16, first);
  descriptor second;
  second.label = "SECOND";
  second.space_size = second_size;
  second.modified = "2004050607080900";
  put_descriptor(disc, 76, second);
  return disc;
}

TEST_F(disc_layout, an_audio_cd_has_a_message_of_its_own) {
  insert_disc('E', test_disc::patterned(40));
  host_test::set_toc('E', {{audio_track, 0}, {audio_track, 20}}, 40);
  test_support::run_result r = run({"e"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ERROR: E: holds an audio CD: drevik images data tracks only.\n");
  EXPECT_EQ(r.out, "");
  // Without a table of contents it is a disc of no known format, as before.
  insert_disc('E', test_disc::patterned(40));
  r = run({"e"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ERROR: Unknown CD/DVD format or drive not ready.\n");
}

TEST_F(disc_layout, single_session_and_mixed_discs_are_imaged_from_the_descriptor) {
  descriptor d;
  d.space_size = 30;
  // Nothing recorded after the volume.
  std::vector<unsigned char> disc = with_zeros(test_disc::image_with(d, 100), {{30, 100}});
  struct toc_case {
    const char* what;
    std::vector<host_test::toc_track> tracks;
  };
  const toc_case cases[] = {
      {"one data track", {{data_track, 0}}},
      {"data, then audio (mixed mode)", {{data_track, 0}, {audio_track, 40}, {audio_track, 70}}},
      {"a second data track inside the volume", {{data_track, 0}, {data_track, 20}}},
  };
  for (const toc_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder_ / "TESTDISC.ISO");
    insert_disc('E', disc);
    host_test::set_toc('E', c.tracks, 100);
    test_support::run_result r = run({"e"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Writing \"TESTDISC.ISO\"; size: 61,440\n", 0), 0u) << r.out;
    EXPECT_EQ(image("TESTDISC.ISO"), sectors_of(disc, 0, 30));
  }
}

TEST_F(disc_layout, a_multi_session_disc_is_imaged_whole_through_its_last_descriptor) {
  // The last session's size counted from sector 0 (100) or from its start
  // (40): the table of contents's end decides either way.
  for (std::uint32_t second_size : {100u, 40u}) {
    SCOPED_TRACE(second_size);
    std::filesystem::remove(folder_ / "SECOND.ISO");
    std::vector<unsigned char> disc = two_sessions(second_size);
    insert_disc('E', disc);
    host_test::set_toc('E', {{data_track, 0}, {data_track, 60}}, 100);
    // The sectors between the sessions never read; they are not asked for.
    host_test::fail_sectors('E', 30, 30);
    expect_imaged(
        "The image holds 2 sessions; the last one starts at sector 60.\n"
        "Sectors 30 to 59 lie between the sessions and are written as zeros.\n"
        "Writing \"SECOND.ISO\"; size: 204,800\n",
        "SECOND.ISO", with_zeros(disc, {{30, 60}}));
    // Stamped with the last session's date: 6 May 2004 07:08:09 UTC.
    struct stat st {};
    ASSERT_EQ(::stat((folder_ / "SECOND.ISO").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1083827289);
  }
}

// The verify pass reads the disc as the copy does: the gaps between the
// sessions come as zeros, unread, and match the image's zeros.
TEST_F(disc_layout, a_multi_session_image_is_verified_without_reading_the_gaps) {
  insert_disc('E', two_sessions(100));
  host_test::set_toc('E', {{data_track, 0}, {data_track, 60}}, 100);
  host_test::fail_sectors('E', 30, 30);
  test_support::run_result r = run({"e", "-v"});
  EXPECT_EQ(r.status, status_done) << r.err;
  const std::string verified = "Verified: the image is identical to the disc.\n";
  ASSERT_GE(r.out.size(), verified.size());
  EXPECT_EQ(r.out.substr(r.out.size() - verified.size()), verified) << r.out;
}

TEST_F(disc_layout, three_sessions_list_each_gap) {
  std::vector<unsigned char> disc = test_disc::patterned(200);
  descriptor d;
  d.label = "ONE";
  d.space_size = 30;
  put_descriptor(disc, 16, d);
  d.label = "TWO";
  d.space_size = 90;  // from sector 0, or past the next session from its start
  put_descriptor(disc, 76, d);
  d.label = "THREE";
  d.space_size = 200;
  put_descriptor(disc, 136, d);
  insert_disc('E', disc);
  host_test::set_toc('E', {{data_track, 0}, {data_track, 60}, {data_track, 120}}, 200);
  host_test::fail_sectors('E', 30, 30);
  host_test::fail_sectors('E', 90, 30);
  expect_imaged(
      "The image holds 3 sessions; the last one starts at sector 120.\n"
      "Sectors 30 to 59 lie between the sessions and are written as zeros.\n"
      "Sectors 90 to 119 lie between the sessions and are written as zeros.\n"
      "Writing \"THREE.ISO\"; size: 409,600\n",
      "THREE.ISO", with_zeros(disc, {{30, 60}, {90, 120}}));
}

TEST_F(disc_layout, an_enhanced_cd_images_its_data_session_with_the_audio_as_zeros) {
  std::vector<unsigned char> disc = test_disc::patterned(100);
  descriptor d;
  d.label = "EXTRA";
  d.space_size = 100;
  put_descriptor(disc, 76, d);
  insert_disc('E', disc);
  host_test::set_toc('E', {{audio_track, 0}, {audio_track, 20}, {data_track, 60}}, 100);
  // Audio sectors do not read as data.
  host_test::fail_sectors('E', 0, 60);
  expect_imaged(
      "The image holds 2 sessions; the last one starts at sector 60.\n"
      "Sectors 0 to 59 lie between the sessions and are written as zeros.\n"
      "Writing \"EXTRA.ISO\"; size: 204,800\n",
      "EXTRA.ISO", with_zeros(disc, {{0, 60}}));
}

TEST_F(disc_layout, an_unreadable_last_descriptor_is_no_silent_first_session_image) {
  std::vector<unsigned char> disc = two_sessions(100);
  insert_disc('E', disc);
  host_test::set_toc('E', {{data_track, 0}, {data_track, 60}}, 100);
  host_test::fail_sectors('E', 76, 1);
  test_support::run_result r = run({"e"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "ERROR: The volume descriptor of the last session (sector 76) cannot be read.\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "FIRST.ISO"));
  // An enhanced CD whose data session holds no ISO 9660 descriptor.
  insert_disc('E', test_disc::patterned(100));
  host_test::set_toc('E', {{audio_track, 0}, {data_track, 60}}, 100);
  r = run({"e"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "ERROR: The volume descriptor of the last session (sector 76) cannot be read.\n");
}

TEST_F(disc_layout, a_count_given_still_reads_through_the_zeros) {
  std::vector<unsigned char> disc = two_sessions(100);
  insert_disc('E', disc);
  host_test::set_toc('E', {{data_track, 0}, {data_track, 60}}, 100);
  host_test::fail_sectors('E', 30, 30);
  test_support::run_result r = run({"e", "70"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<unsigned char> expected = with_zeros(sectors_of(disc, 0, 70), {{30, 60}});
  EXPECT_EQ(image("SECOND.ISO"), expected);
}

TEST_F(disc_layout, reads_around_zero_runs_place_every_sector) {
  test_disc::ensure_sector_buf();
  std::vector<unsigned char> disc = test_disc::patterned(64);
  insert_disc('E', disc);
  disc_handle = open_source("//./E:");
  host_test::fail_sectors('E', 3, 2);
  host_test::fail_sectors('E', 10, 3);
  host_test::fail_sectors('E', 40, 8);
  reset_disc_layout();
  zero_runs[0] = {3, 2};
  zero_runs[1] = {10, 3};
  zero_runs[2] = {30, 18};  // runs over the end of a chunk
  zero_run_count = 3;
  struct read_case {
    std::uint32_t first, count;
  };
  for (const read_case& c : {read_case{0, 32}, read_case{32, 32}, read_case{2, 9}, read_case{11, 1},
                             read_case{12, 20}, read_case{4, 1}}) {
    SCOPED_TRACE(c.first);
    std::vector<unsigned char> expected =
        sectors_of(with_zeros(disc, {{3, 5}, {10, 13}, {30, 48}}), c.first, c.count);
    ASSERT_TRUE(read_disc_sectors(c.count, c.first));
    EXPECT_EQ(std::vector<unsigned char>(sector_buf, sector_buf + c.count * 2048), expected);
  }
  // A sector outside the runs that fails still fails the read.
  host_test::fail_sectors('E', 20, 1);
  EXPECT_FALSE(read_disc_sectors(32, 0));
}

// Sector 16 that does not read.
class unreadable_descriptor : public disc_layout {};

TEST_F(unreadable_descriptor, rescue_mode_images_the_drives_length_and_maps_sector_16_bad) {
  test_disc::descriptor d;
  d.space_size = 40;  // not read: the drive's length decides
  std::vector<unsigned char> disc = test_disc::image_with(d, 60);
  insert_disc('E', disc);
  host_test::fail_sectors('E', 16, 1);
  test_support::run_result r = run({"e", "-r2"});
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_EQ(r.out,
            "Sector 16 (the volume descriptor) cannot be read: imaging the drive's 60 sectors as "
            "a disc without a label.\n"
            "Writing \"CD.ISO\"; size: 122,880\n"
            "Sectors that could not be read: 1; \"CD.ISO.map\" lists them.\n");
  std::vector<unsigned char> expected = with_zeros(disc, {{16, 17}});
  EXPECT_EQ(test_support::file_bytes(folder_ / "CD.ISO"), expected);
  std::string map = text_of("CD.ISO.map");
  EXPECT_NE(map.find("0x00000000  0x00008000  +\n"
                     "0x00008000  0x00000800  -\n"
                     "0x00008800  0x00015800  +\n"),
            std::string::npos)
      << map;

  // Split, the disc's length from the drive's table of contents.
  insert_disc('E', disc);
  host_test::fail_sectors('E', 16, 1);
  host_test::fail_file_size('E');
  host_test::set_toc('E', {{data_track, 0}}, 50);
  r = run({"e", "-r", "-s"});
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_EQ(r.out.rfind("Sector 16 (the volume descriptor) cannot be read: imaging the drive's 50 "
                        "sectors as a disc without a label.\nWriting \"DVD.IA\"; size: 102,400\n",
                        0),
            0u)
      << r.out;
}

TEST_F(unreadable_descriptor, sector_16_starts_bad_and_only_the_retry_passes_try_it_again) {
  test_disc::descriptor d;
  d.space_size = 40;
  std::vector<unsigned char> disc = test_disc::image_with(d, 60);
  // Two reads fail, the recognition's and its one more try; a third reads.
  // Without retry passes the copy does not read it again.
  insert_disc('E', disc);
  host_test::fail_sectors('E', 16, 1, 2);
  test_support::run_result r = run({"e", "-r"});
  EXPECT_EQ(r.status, 6) << r.out;
  std::vector<unsigned char> expected = with_zeros(disc, {{16, 17}});
  EXPECT_EQ(test_support::file_bytes(folder_ / "CD.ISO"), expected);
  // A retry pass reads it, like any other bad sector.
  std::filesystem::remove(folder_ / "CD.ISO");
  std::filesystem::remove(folder_ / "CD.ISO.map");
  insert_disc('E', disc);
  host_test::fail_sectors('E', 16, 1, 2);
  r = run({"e", "-r1"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(test_support::file_bytes(folder_ / "CD.ISO"), disc);
  EXPECT_NE(text_of("CD.ISO.map").find("0x00000000  0x0001E000  +\n"), std::string::npos);
}

TEST_F(unreadable_descriptor, a_retry_that_reads_it_images_the_disc_as_ever) {
  test_disc::descriptor d;
  d.space_size = 40;
  std::vector<unsigned char> disc = with_zeros(test_disc::image_with(d, 60), {{40, 60}});
  insert_disc('E', disc);
  host_test::fail_sectors('E', 16, 1, 1);  // the first read fails, the next reads
  test_support::run_result r = run({"e", "-r1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Writing \"TESTDISC.ISO\"; size: 81,920\n");
  EXPECT_EQ(test_support::file_bytes(folder_ / "TESTDISC.ISO"), sectors_of(disc, 0, 40));
}

TEST_F(unreadable_descriptor, without_rescue_mode_or_a_length_it_ends_as_before) {
  std::vector<unsigned char> disc = test_disc::image_with({}, 60);
  struct unreadable_case {
    const char* what;
    std::vector<std::string> args;
    bool length;
    const char* err;
  };
  const unreadable_case cases[] = {
      {"no -r", {"e"}, true, "ERROR: Unknown CD/DVD format or drive not ready.\n"},
      {"-r0 retries no more",
       {"e", "-r"},
       false,
       "ERROR: Sector 16 cannot be read and the drive does not tell the disc's length.\n"},
  };
  for (const unreadable_case& c : cases) {
    SCOPED_TRACE(c.what);
    insert_disc('E', disc);
    host_test::fail_sectors('E', 16, 1);
    if (!c.length) host_test::fail_file_size('E');
    test_support::run_result r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
