// The shared source operations: drive discovery, open and sector reads.
#include <gtest/gtest.h>

#include <cstdlib>

#include "disc_access/disc_access.h"
#include "platform/host/test_drives.h"
#include "test_disc.h"

namespace {

using test_disc::disc_test;

// Reads sectors from a 40-sector patterned disc and checks both the bytes that arrive in
// sector_buf and the seeks the host drive model counted. SetUp opens drive E as the source and
// then clears the counters, so each test counts from its own first read. The tests and the reader
// share sector_buf, disc_handle and read_position, the byte offset at which the source is taken to
// stand. The last test reads nothing: it lists drives and asks for the first CD-ROM.
class sector_reader : public disc_test {
 protected:
  void SetUp() override {
    disc_test::SetUp();
    test_disc::ensure_sector_buf();
    bytes_ = test_disc::patterned(40);
    insert_disc('E', bytes_);
    disc_handle = open_source("//./E:");
    ASSERT_NE(disc_handle, INVALID_HANDLE_VALUE);
    host_test::clear_device_counts();
  }
  bool holds_sectors(std::uint32_t first, std::uint32_t count) {
    return std::memcmp(sector_buf, bytes_.data() + std::size_t{first} * 2048,
                       std::size_t{count} * 2048) == 0;
  }
  std::vector<unsigned char> bytes_;
};

TEST_F(sector_reader, seeks_only_when_the_read_does_not_follow_on) {
  struct step {
    std::uint32_t count, first;
    unsigned seeks_after;
    std::uint64_t last_seek;
  };
  // A fresh source stands at 0; 16 then 17 reads on; 16 then 1 seeks back.
  const step steps[] = {
      {2, 0, 0, 0},    {3, 2, 0, 0},     {1, 16, 1, 32768}, {1, 17, 1, 32768},
      {1, 1, 2, 2048}, {32, 2, 2, 2048}, {4, 16, 3, 32768},
  };
  // The steps share one source and must stay in order, since each outcome depends on where the
  // step before stopped: reading sector 16 ends at 17 * 2048 = 34816, so sector 17 needs no seek,
  // but sector 1 does.
  for (const step& s : steps) {
    SCOPED_TRACE(s.first);
    EXPECT_TRUE(read_sectors(s.count, s.first));
    EXPECT_TRUE(holds_sectors(s.first, s.count));
    auto counts = host_test::device_counts_now();
    EXPECT_EQ(counts.seeks, s.seeks_after);
    EXPECT_EQ(counts.last_seek, s.last_seek);
    EXPECT_EQ(read_position, (std::uint64_t{s.first} + s.count) * 2048);
  }
}

TEST_F(sector_reader, short_read_at_the_end_delivers_what_is_there_and_fails) {
  // Sectors 36 to 43 are requested and the disc ends after 39, so four arrive and the position
  // advances by those four.
  EXPECT_FALSE(read_sectors(8, 36));
  EXPECT_TRUE(holds_sectors(36, 4));
  EXPECT_EQ(read_position, 40u * 2048);
  EXPECT_FALSE(read_sectors(1, 40));
  EXPECT_EQ(read_position, 40u * 2048);
  // A retry after a partial read seeks back and reads the same sectors.
  EXPECT_FALSE(read_sectors(8, 36));
  EXPECT_EQ(host_test::device_counts_now().last_seek, 36u * 2048);
}

TEST_F(sector_reader, failing_sectors_deliver_nothing_and_retry_reads_them_again) {
  host_test::fail_sectors('E', 10, 1);
  EXPECT_FALSE(read_sectors(4, 8));
  EXPECT_EQ(read_position, 8u * 2048);  // the seek was made, nothing arrived
  // The position already stands at sector 8, so the retry adds no seek to the first one.
  EXPECT_FALSE(read_sectors(4, 8));
  EXPECT_EQ(host_test::device_counts_now().seeks, 1u);
  EXPECT_TRUE(read_sectors(2, 11));
  EXPECT_TRUE(holds_sectors(11, 2));
}

TEST_F(sector_reader, failed_seek_fails_the_read_and_the_next_read_seeks_again) {
  EXPECT_TRUE(read_sectors(1, 0));
  host_test::fail_seeks(1);
  EXPECT_FALSE(read_sectors(1, 20));
  // Position 2048 would have read on without a seek; after the failed seek
  // the reader no longer knows where the source stands.
  EXPECT_TRUE(read_sectors(1, 1));
  EXPECT_TRUE(holds_sectors(1, 1));
  // The refused seek is not counted; the 1 is the seek back to sector 1.
  EXPECT_EQ(host_test::device_counts_now().seeks, 1u);
  EXPECT_EQ(host_test::device_counts_now().last_seek, 2048u);
}

TEST_F(sector_reader, positions_beyond_four_gigabytes_are_exact) {
  // A sparse backing file reaching sector 4,294,967,295 (8 TiB).
  std::string big = (folder_ / "big.iso").string();
  const std::uint64_t last_sector_at = 4294967295ull * 2048;
  ASSERT_EQ(std::system(("truncate -s 8796093022208 " + big).c_str()), 0);
  std::FILE* f = std::fopen(big.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  // Sector 2097152 * 2048 is 4294967296, which 32-bit arithmetic would turn into 0.
  const std::uint64_t marks[] = {1048576ull * 2048, 2097152ull * 2048, last_sector_at};
  for (std::uint64_t at : marks) {
    ASSERT_EQ(fseeko(f, static_cast<off_t>(at), SEEK_SET), 0);
    // No NUL is written; the zeros of the sparse file end the string when the sector is compared
    // below.
    std::fprintf(f, "sector at %llu", static_cast<unsigned long long>(at));
  }
  std::fclose(f);
  host_test::add_drive('F', DRIVE_CDROM, big);
  CloseHandle(disc_handle);
  disc_handle = open_source("//./F:");
  const std::uint32_t sectors[] = {1048576u, 2097152u, 4294967295u};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(read_sectors(1, sectors[i]));
    EXPECT_EQ(host_test::device_counts_now().last_seek, marks[i]);
    char expected[40];
    std::snprintf(expected, sizeof expected, "sector at %llu",
                  static_cast<unsigned long long>(marks[i]));
    EXPECT_STREQ(reinterpret_cast<char*>(sector_buf), expected);
  }
}

using drive_discovery = disc_test;

TEST_F(drive_discovery, first_cdrom_is_the_lowest_listed_letter) {
  EXPECT_EQ(find_first_cdrom(), -1);  // only the fixed drive C:
  host_test::add_drive('Q', DRIVE_CDROM);
  host_test::add_drive('D', DRIVE_REMOVABLE);
  // The result counts from A, so Q gives 16; D is lower but only removable.
  EXPECT_EQ(find_first_cdrom(), 'Q' - 'A');
  host_test::add_drive('G', DRIVE_CDROM);
  EXPECT_EQ(find_first_cdrom(), 'G' - 'A');
  for (char letter = 'H'; letter <= 'Z'; ++letter) host_test::add_drive(letter, DRIVE_FIXED);
  host_test::add_drive('A', DRIVE_REMOVABLE);
  host_test::add_drive('B', DRIVE_CDROM);
  EXPECT_EQ(find_first_cdrom(), 1);  // all 26 drives listed
}

}  // namespace
