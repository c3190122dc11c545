// The drive's answers about its disc: the length from the first of the
// disk length, the table of contents's lead-out and the volume's size that
// answers, and the table of contents itself.
#include <gtest/gtest.h>

#include <cstring>

#include "disc_access/disc_access.h"
#include "platform/host/test_device_control.h"
#include "test_disc.h"

namespace {

using test_disc::disc_test;

class drive_length : public disc_test {};

TEST_F(drive_length, each_source_in_turn_the_first_that_answers) {
  struct length_case {
    const char* what;
    std::int64_t disk_bytes;  // -1: the question fails
    std::int64_t lead_out;    // -1: no table of contents
    bool size_fails;          // the volume's size (that of the 100 sectors' file)
    bool answered;
    std::uint32_t sectors;
  };
  const length_case cases[] = {
      {"disk length first", 4096000, 300, false, true, 2000},
      {"disk length of odd bytes", 4097, -1, false, true, 2},
      {"lead-out next", -1, 300, false, true, 300},
      {"disk length of 0 passes on", 0, 300, false, true, 300},
      {"volume size last", -1, -1, false, true, 100},
      {"lead-out at 0 passes on", -1, 0, false, true, 100},
      {"none", -1, -1, true, false, 0},
      {"disk length alone", 2048, -1, true, true, 1},
  };
  test_disc::ensure_sector_buf();
  std::string path = write_file("disc.iso", test_disc::patterned(100));
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.what);
    host_test::reset_drives();
    host_test::add_drive('E', DRIVE_CDROM, path);
    if (c.disk_bytes >= 0)
      host_test::set_disc_length('E', static_cast<std::uint64_t>(c.disk_bytes));
    if (c.lead_out >= 0)
      host_test::set_toc('E', {{host_test::data_track, 0}}, static_cast<std::uint32_t>(c.lead_out));
    if (c.size_fails) host_test::fail_file_size('E');
    disc_handle = open_source("//./E:");
    std::uint32_t sectors = 0;
    EXPECT_EQ(drive_disc_length(sectors), c.answered);
    if (c.answered) {
      EXPECT_EQ(sectors, c.sectors);
    }
    CloseHandle(disc_handle);
  }
  // An empty drive's volume has the size 0, which is no answer.
  host_test::reset_drives();
  host_test::add_drive('E', DRIVE_CDROM, "");
  disc_handle = open_source("//./E:");
  std::uint32_t sectors = 0;
  EXPECT_FALSE(drive_disc_length(sectors));
}

TEST(table_of_contents, tracks_and_lead_out_from_the_drive) {
  test_disc::ensure_sector_buf();
  host_test::reset_drives();
  host_test::add_drive('E', DRIVE_CDROM, "");
  // 333,000 sectors is past 74 minutes: every field of the address counts.
  host_test::set_toc('E',
                     {{host_test::audio_track, 0},
                      {host_test::audio_track, 12345},
                      {host_test::data_track, 300000}},
                     333000);
  disc_handle = open_source("//./E:");
  disc_toc toc;
  ASSERT_TRUE(read_toc(toc));
  ASSERT_EQ(toc.count, 3u);
  EXPECT_EQ(toc.tracks[0].number, 1);
  EXPECT_FALSE(toc.tracks[0].data);
  EXPECT_EQ(toc.tracks[1].start, 12345u);
  EXPECT_EQ(toc.tracks[2].number, 3);
  EXPECT_TRUE(toc.tracks[2].data);
  EXPECT_EQ(toc.tracks[2].start, 300000u);
  EXPECT_EQ(toc.lead_out, 333000u);
  CloseHandle(disc_handle);
  // A table that stops before its lead-out, in either form, is none.
  host_test::cut_toc_before_lead_out('E');
  for (bool lba : {false, true}) {
    SCOPED_TRACE(lba ? "READ_TOC_EX" : "READ_TOC");
    if (lba) host_test::answer_toc_ex('E');
    disc_handle = open_source("//./E:");
    EXPECT_FALSE(read_toc(toc));
    CloseHandle(disc_handle);
  }
  // A drive without one.
  host_test::add_drive('E', DRIVE_CDROM, "");
  disc_handle = open_source("//./E:");
  EXPECT_FALSE(read_toc(toc));
  CloseHandle(disc_handle);
  disc_handle = INVALID_HANDLE_VALUE;
}

class device_questions : public disc_test {};

TEST_F(device_questions, fail_as_windows_fails_them) {
  host_test::add_drive('E', DRIVE_CDROM, "");
  host_test::set_disc_length('E', 4096);
  host_test::set_toc('E', {{host_test::data_track, 0}}, 2);
  HANDLE device = open_source("//./E:");
  DWORD returned = 99;
  // Too small a buffer for the answer.
  GET_LENGTH_INFORMATION length;
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, 4,
                               &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(returned, 0u);
  CDROM_TOC toc;
  EXPECT_FALSE(
      DeviceIoControl(device, IOCTL_CDROM_READ_TOC, nullptr, 0, &toc, 100, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A question the drive does not know.
  EXPECT_FALSE(DeviceIoControl(device, 0x12345, nullptr, 0, &toc, sizeof toc, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  // The answers themselves.
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length,
                              sizeof length, &returned, nullptr));
  EXPECT_EQ(returned, sizeof length);
  EXPECT_EQ(length.Length.QuadPart, 4096);
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_CDROM_READ_TOC, nullptr, 0, &toc, sizeof toc, &returned,
                              nullptr));
  EXPECT_EQ(toc.Length[0] << 8 | toc.Length[1], 2 + 2 * 8);
  EXPECT_EQ(toc.TrackData[0].Control, host_test::data_track);
  EXPECT_EQ(toc.TrackData[1].TrackNumber, 0xAA);
  // Minute 0, second 2, frame 2: two sectors after sector 0's address.
  EXPECT_EQ(toc.TrackData[1].Address[2], 2);
  EXPECT_EQ(toc.TrackData[1].Address[3], 2);
  CloseHandle(device);
  // A file is no device; its size is its length.
  HANDLE file = CreateFileA(write_file("plain.bin", std::vector<unsigned char>(5000)).c_str(),
                            GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(DeviceIoControl(file, IOCTL_CDROM_READ_TOC, nullptr, 0, &toc, sizeof toc, &returned,
                               nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 5000);
  CloseHandle(file);
}

// After a failed read: the read's error and the drive's status tell a disc
// that is gone from a sector that does not read.
TEST_F(device_questions, a_disc_is_gone_by_its_error_or_the_drives_status) {
  struct gone_case {
    const char* what;
    DWORD error;
    int status;  // 0: the drive does not know the question, 1: disc there, 2: no disc
    bool gone;
  };
  const gone_case cases[] = {
      {"a bad sector under Wine, its drive backed by a file", ERROR_NOT_READY, 0, false},
      {"a bad sector, the disc there", ERROR_NOT_READY, 1, false},
      {"the drive says no disc", ERROR_NOT_READY, 2, true},
      {"no media", ERROR_NO_MEDIA_IN_DRIVE, 1, true},
      {"another disc", ERROR_MEDIA_CHANGED, 1, true},
      {"no such device", 433, 1, true},
      {"a device not connected", ERROR_DEVICE_NOT_CONNECTED, 0, true},
      {"a generic failure, the drive answering", ERROR_GEN_FAILURE, 1, false},
      {"a generic failure, the drive not knowing the question", ERROR_GEN_FAILURE, 0, false},
      {"a generic failure, no disc", ERROR_GEN_FAILURE, 2, true},
  };
  test_disc::ensure_sector_buf();
  std::string path = write_file("gone.iso", test_disc::patterned(4));
  for (const gone_case& c : cases) {
    SCOPED_TRACE(c.what);
    host_test::reset_drives();
    host_test::add_drive('E', DRIVE_CDROM, path);
    if (c.status != 0) host_test::answer_drive_status('E');
    if (c.status == 2) host_test::take_disc_out_after('E', 0);
    disc_handle = open_source("//./E:");
    if (c.status == 2) {
      EXPECT_FALSE(read_sectors(1, 0));
    }
    last_read_error = c.error;
    EXPECT_EQ(disc_gone(), c.gone);
    CloseHandle(disc_handle);
  }
  disc_handle = INVALID_HANDLE_VALUE;
}

// Asked as Wine answers them: every question fails with 50 for a drive that
// was not set up.
TEST_F(device_questions, extended_reads_and_the_lba_table_are_asked_of_the_drive) {
  host_test::add_drive('E', DRIVE_CDROM, "");
  HANDLE device = open_source("//./E:");
  disc_handle = device;
  allow_extended_reads();
  EXPECT_EQ(host_test::extended_reads_asked('E'), 1u);
  std::uint32_t lead_outs[4] = {};
  EXPECT_EQ(read_session_lead_outs(lead_outs, 4), 0u);
  host_test::set_toc('E', {{host_test::data_track, 0}, {host_test::data_track, 500}}, 900);
  host_test::answer_toc_ex('E', {300, 900});
  EXPECT_EQ(read_session_lead_outs(lead_outs, 4), 2u);
  EXPECT_EQ(lead_outs[0], 300u);
  EXPECT_EQ(lead_outs[1], 900u);
  disc_toc toc;
  ASSERT_TRUE(read_toc(toc));
  EXPECT_EQ(toc.tracks[1].start, 500u);
  EXPECT_EQ(toc.lead_out, 900u);
  CloseHandle(device);
  disc_handle = INVALID_HANDLE_VALUE;
}

}  // namespace
