// The free-space check before any image file is written.
#include <gtest/gtest.h>

#include "imager/companions.h"
#include "imager/console/console.h"
#include "imager/free_space.h"
#include "imager/pieces.h"
#include "imager/rescue.h"
#include "imager/run_state.h"
#include "platform/host/test_console.h"
#include "platform/host/test_drives.h"
#include "test_disc.h"

namespace {

class free_space : public test_disc::disc_test {
 protected:
  // An image of `sectors` named `name`, one file or split.
  void image(const char* name, std::uint32_t sectors, bool split) {
    std::strcpy(image_name, name);
    total_sectors = sectors;
    split_mode = split;
    piece_letter = nullptr;
    if (split) place_piece_letter();
  }
  void file_of(const std::string& name, std::size_t bytes) {
    write_file(name, std::vector<unsigned char>(bytes, 0x5A));
  }
  // Runs the check; err receives standard error.
  exit_status check(std::uint32_t required) {
    auto r = test_support::capture([&] { return check_free_space(required); });
    err = r.err;
    return r.status;
  }
  // The check passes, silently.
  void expect_room(std::uint32_t required) {
    EXPECT_EQ(check(required), status_done);
    EXPECT_EQ(err, "");
  }

  std::string err;
};

using free_space_death_test = free_space;

std::string shortfall(char drive, const char* required, const char* available) {
  return std::string("Not enough free space on ") + drive + ": (" + required + "KiB required, " +
         available + "KiB available).\n";
}

TEST_F(free_space, exactly_the_required_clusters_pass) {
  host_test::set_volume('C', "NTFS", 4, 512, 1000);  // 2048-byte clusters
  image("DISC.ISO", 1000, false);
  expect_room(1000);
  image("DISC.ISO", 1001, false);
  EXPECT_EQ(check(1001), status_cannot_write);
  EXPECT_EQ(err, shortfall('C', "2,002", "2,000"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "DISC.ISO"));
}

TEST_F(free_space, existing_files_of_the_name_count_in_whole_clusters) {
  host_test::set_volume('C', "NTFS", 4, 512, 990);
  image("DISC.ISO", 1000, false);
  file_of("DISC.ISO", 9 * 2048 + 1);  // rounds up to 10 clusters
  expect_room(1000);
  std::filesystem::remove(folder_ / "DISC.ISO");
  file_of("DISC.ISO", 9 * 2048);
  EXPECT_EQ(check(1000), status_cannot_write);
  EXPECT_EQ(err, shortfall('C', "2,000", "1,998"));
  std::filesystem::remove(folder_ / "DISC.ISO");
  std::filesystem::create_directory(folder_ / "DISC.ISO");  // a folder holds nothing reusable
  EXPECT_EQ(check(1000), status_cannot_write);
  EXPECT_EQ(err, shortfall('C', "2,000", "1,980"));
}

TEST_F(free_space, split_images_allow_for_the_shared_sectors) {
  // 2,295,104 sectors: 8 whole strides, 8 x 61,440 bytes = 120 clusters of 4096.
  host_test::set_volume('C', "FAT32", 8, 512, 1147552 + 120);
  image("BIG.I", 2295104, true);
  expect_room(2295104);
  EXPECT_EQ(*piece_letter, '?');
  host_test::set_volume('C', "FAT32", 8, 512, 1147552 + 119);
  image("BIG.I", 2295104, true);
  EXPECT_EQ(check(2295104), status_cannot_write);
  EXPECT_EQ(err, shortfall('C', "4,590,208", "4,590,204"));
  // Existing pieces of any letter make the space up; other names do not.
  file_of("BIG.IQ", 4096);
  file_of("BIG.IAB", 4096);
  image("BIG.I", 2295104, true);
  expect_room(2295104);

  // 524,288 sectors: one share per whole stride, two, though the pieces
  // overlap once; 2 x 61,440 bytes = 60 clusters of 2048.
  host_test::set_volume('C', "FAT32", 4, 512, 524288 + 60);
  image("TWO.I", 524288, true);
  expect_room(524288);
  host_test::set_volume('C', "FAT32", 4, 512, 524288 + 59);
  image("TWO.I", 524288, true);
  EXPECT_EQ(check(524288), status_cannot_write);
  EXPECT_EQ(err, shortfall('C', "1,048,576", "1,048,574"));

  // Under one stride: no allowance.
  host_test::set_volume('C', "FAT32", 4, 512, 262143);
  image("ONE.I", 262143, true);
  expect_room(262143);

  // An allowance larger than all the space leaves none.
  host_test::set_volume('C', "FAT32", 8, 512, 100);
  image("BIG.I", 2295104, true);
  EXPECT_EQ(check(2295104), status_cannot_write);
  EXPECT_EQ(err, shortfall('C', "4,590,208", "0"));
}

TEST_F(free_space, cluster_sizes_convert_to_sectors) {
  struct cluster_case {
    DWORD sectors_per_cluster, bytes_per_sector;
    std::uint32_t units;    // of 1,000 free clusters
    const char* available;  // units x 2 KiB
  };
  const cluster_case cases[] = {
      {1, 512, 250, "500"},        {2, 512, 500, "1,000"},   {4, 512, 1000, "2,000"},
      {8, 512, 2000, "4,000"},     {16, 512, 4000, "8,000"}, {32, 512, 8000, "16,000"},
      {128, 512, 32000, "64,000"}, {1, 1024, 500, "1,000"},  {1, 65536, 32000, "64,000"},
      {3, 512, 500, "1,000"},      {12, 512, 2000, "4,000"},
  };
  for (const cluster_case& c : cases) {
    SCOPED_TRACE(c.sectors_per_cluster * c.bytes_per_sector);
    host_test::set_volume('C', "NTFS", c.sectors_per_cluster, c.bytes_per_sector, 1000);
    image("DISC.ISO", c.units, false);
    expect_room(c.units);
    EXPECT_EQ(check(c.units + 1), status_cannot_write);
    EXPECT_NE(err.find(std::string("KiB required, ") + c.available + "KiB available"),
              std::string::npos)
        << err;
  }
}

TEST_F(free_space, huge_free_counts_pass_at_once) {
  // 2^31 clusters of 64 KiB: doubling the units would pass 32 bits.
  host_test::set_volume('C', "NTFS", 128, 512, 0x80000000u);
  image("DISC.ISO", 0xFFFFFFFFu, false);
  expect_room(0xFFFFFFFFu);
  host_test::set_volume('C', "NTFS", 1, 512, 0xFFFFFFFFu);
  expect_room(0x3FFFFFFFu);
  // Figures from 2^32 KiB on are shown whole.
  host_test::set_volume('C', "NTFS", 4, 512, 0x80000000u);
  EXPECT_EQ(check(0xFFFFFFFFu), status_cannot_write);
  EXPECT_EQ(err, shortfall('C', "8,589,934,590", "4,294,967,296"));
}

TEST_F(free_space, the_image_name_chooses_the_drive) {
  std::filesystem::create_directory(folder_ / "x");
  host_test::add_drive('X', DRIVE_FIXED, "", (folder_ / "x").string());
  host_test::set_volume('X', "NTFS", 4, 512, 10);
  host_test::add_drive('D', DRIVE_FIXED);
  host_test::set_volume('D', "NTFS", 4, 512, 20);
  host_test::set_volume('C', "NTFS", 4, 512, 1000000);
  host_test::set_current_directory("D:\\work\\sub");
  image("x:\\disc.iso", 100, false);
  EXPECT_EQ(check(100), status_cannot_write);
  EXPECT_EQ(err, shortfall('X', "200", "20"));
  for (const char* relative : {"disc.iso", "\\disc.iso", "sub\\disc.iso"}) {
    image(relative, 100, false);
    EXPECT_EQ(check(100), status_cannot_write);
    EXPECT_EQ(err, shortfall('D', "200", "40"));
  }
  image("c:disc.iso", 100, false);
  expect_room(100);
}

TEST_F(free_space_death_test, refusal_restores_the_console) {
  EXPECT_EXIT(
      {
        host_test::reset_console(80, 25, 0, 3, 0x1E);
        con_open();
        test_support::report_console_at_close();
        SetConsoleTextAttribute(con_out, 0x4F);
        host_test::set_volume('C', "NTFS", 4, 512, 10);
        image("DISC.ISO", 11, false);
        // The process ends with the check's status, as main ends it.
        std::exit(check_free_space(11));
      },
      ::testing::ExitedWithCode(4),
      "KiB available\\)\\.\n.*" + test_support::restored_console(0x1E));
}

TEST_F(free_space, a_failing_query_cannot_tell_and_lets_the_run_go_on) {
  image("DISC.ISO", 1000, false);
  host_test::set_current_directory("\\\\server\\share\\images");
  expect_room(1000);
  host_test::set_current_directory("C:\\");
  host_test::fail_volume_queries('C');
  expect_room(1000);
}

// The checksum files and, in rescue mode, each file's map and its temporary
// name need room of their own: whole clusters, counted as sectors.
TEST_F(free_space, companion_files_count_in_whole_clusters) {
  struct companion_case {
    bool checksums, rescue, split;
    std::uint32_t sectors;
    std::uint32_t companion_sectors;  // their clusters of 4096 bytes, in sectors
  };
  const companion_case cases[] = {
      {false, false, false, 1000, 0},
      {true, false, false, 1000, 4},  // .md5 and .sha1
      {false, true, false, 1000, 4},  // .map and .map.tmp
      {true, true, false, 1000, 8},
      {false, true, true, 2 * 262144 + 5, 12},  // a map and its .tmp for each of 3 pieces
  };
  for (const companion_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sectors) + (c.checksums ? " -c" : "") + (c.rescue ? " -r" : ""));
    make_checksums = c.checksums;
    rescue_mode = c.rescue;
    image("DISC.ISO", c.sectors, c.split);
    // Clusters of 4096 bytes: two sectors each; the split allowance is
    // 61,440 bytes per whole stride, 15 clusters.
    std::uint32_t allowance = c.split ? 2 * 15 : 0;
    std::uint32_t required = c.sectors + c.companion_sectors;
    std::uint32_t free_clusters = allowance + (required + 1) / 2;
    host_test::set_volume('C', "NTFS", 8, 512, free_clusters);
    EXPECT_EQ(check(c.sectors), status_done);
    host_test::set_volume('C', "NTFS", 8, 512, free_clusters - 1);
    image("DISC.ISO", c.sectors, c.split);
    EXPECT_EQ(check(c.sectors), status_cannot_write);
    std::string required_kib = format_number(required * 2);
    std::string available_kib = format_number((free_clusters - 1 - allowance) * 4);
    EXPECT_EQ(err, shortfall('C', required_kib.c_str(), available_kib.c_str()));
  }
}

// The checksum files hold a line for each piece: its name (the base name
// and the letter, up to 3 bytes a character in UTF-8) and 43 bytes more. On
// 512-byte clusters a base name of 213 characters is the first to need five
// clusters a file for three pieces: 3 x (43 + 3 x 214) = 2,055 bytes.
TEST_F(free_space, checksum_lines_of_long_split_names_on_512_byte_clusters) {
  struct long_name_case {
    std::size_t base_chars;
    std::uint32_t companion_sectors;  // .md5 and .sha1 in whole clusters, in sectors
  };
  const long_name_case cases[] = {{212, 2}, {213, 3}};
  constexpr std::uint32_t sectors = 2 * 262144 + 5;  // three pieces
  constexpr std::uint32_t allowance = 2 * 120;       // 61,440 bytes a whole stride
  for (const long_name_case& c : cases) {
    SCOPED_TRACE(c.base_chars);
    make_checksums = true;
    std::string name = std::string(c.base_chars - 2, 'X') + ".I";
    std::uint32_t free_clusters = allowance + 4 * (sectors + c.companion_sectors);
    host_test::set_volume('C', "NTFS", 1, 512, free_clusters);
    image(name.c_str(), sectors, true);
    EXPECT_EQ(check(sectors), status_done) << err;
    host_test::set_volume('C', "NTFS", 1, 512, free_clusters - 1);
    image(name.c_str(), sectors, true);
    EXPECT_EQ(check(sectors), status_cannot_write);
    std::string required_kib = format_number((sectors + c.companion_sectors) * 2);
    std::string available_kib = format_number((sectors + c.companion_sectors - 1) * 2);
    EXPECT_EQ(err, shortfall('C', required_kib.c_str(), available_kib.c_str()));
  }
}

TEST_F(free_space, companion_names_are_tried_and_nothing_is_left) {
  make_checksums = true;
  rescue_mode = true;
  image("DISC.I", 2 * 262144, true);
  std::vector<std::string> names;
  for (const companion_file& file : companion_files()) names.push_back(file.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DISC.I.md5", "DISC.I.sha1", "DISC.IA.map",
                                             "DISC.IA.map.tmp", "DISC.IB.map", "DISC.IB.map.tmp"}));
  // An existing one stays as it is; the others are made and removed again.
  file_of("DISC.IA.map", 7);
  auto r = test_support::capture([] { return check_companion_files(); });
  EXPECT_EQ(r.status, status_done);
  EXPECT_EQ(test_support::file_bytes(folder_ / "DISC.IA.map").size(), 7u);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "DISC.I.md5"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "DISC.IB.map.tmp"));
  // One that cannot be made fails, and what was made before it is gone.
  std::filesystem::create_directory(folder_ / "DISC.IB.map");
  r = test_support::capture([] { return check_companion_files(); });
  EXPECT_EQ(r.status, status_cannot_write);
  EXPECT_EQ(r.err, "ERROR: \"DISC.IB.map\" could not be created.\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "DISC.I.sha1"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "DISC.IA.map.tmp"));
}

}  // namespace
