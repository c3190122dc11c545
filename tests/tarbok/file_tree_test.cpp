// The disc's file tree: the files of the catalog's images, their paths in
// the list, the sizes they give UEFI images, and the walk's bounds; text
// from the disc made safe.
#include "boot_extractor/file_tree.h"
#include "boot_extractor/safe_text.h"
#include "tarbok_fixture.h"

#include <sys/stat.h>

#include <functional>

namespace tarbok_test {
namespace {

using file_tree = catalog_case;

constexpr std::uint32_t root = 40;

// A disc of a BIOS loader at 60 (in /BOOT) and a UEFI image at 61 with
// the sector count 0, whose file is efi_length bytes.
disc tree_disc(std::uint32_t efi_length, std::uint32_t sectors = 61 + 100) {
  disc d = catalog_disc({header(0x91, 0xef, 1), section_entry(61, 0, 0)}, sectors);
  d.set_descriptor(16, 1, root);
  d.set_directory(root, root,
                  {disc::dir_record("BOOT", 41, 2048, true),
                   disc::dir_record("EFI.IMG;1", 61, efi_length, false, "efi.img")});
  d.set_directory(41, root, {disc::dir_record("LOADER.BIN;1", 60, 38912, false)});
  return d;
}

TEST_F(file_tree, paths_and_lengths_in_the_list) {
  disc d = tree_disc(65536);
  run_result r = run_disc(d, {"-l"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Boot record in sector 17, boot catalog in sector 19\n"
            "Entry Platform   Boot Media            Seg  Sys Count     Sector         Size\n"
            "    1 80x86      yes  no emulation     07c0 00      4         60         2048\n"
            "      file /BOOT/LOADER.BIN (38912 bytes)\n"
            "    2 UEFI       yes  no emulation     07c0 00      0         61        65536\n"
            "      file /efi.img (65536 bytes)\n"
            "System area: no partition table\n");
}

// A UEFI image with the sector count 0 that is no FAT file system (here a
// partitioned image, an MBR first) is its file, whole.
TEST_F(file_tree, uefi_image_that_is_no_file_system) {
  disc d = tree_disc(65536);
  d.pattern(2048, 65536);
  d.sector(61)[510] = 0x55;
  d.sector(61)[511] = 0xAA;
  run_result r = run_disc(d, {"-e", "2", "-o", "T:efi.img"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nImage Size:\t65536 bytes\n\nThe output image has been saved in: "
                       "T:efi.img\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(file_bytes(dir + "efi.img"), std::vector<unsigned char>(d.sector(61), d.sector(93)));
}

struct uefi_tree_case {
  const char* what;
  bool in_tree;
  std::uint32_t file_length;
  std::uint16_t count;
  std::uint32_t fat_sectors;  // 512-byte sectors the FAT claims; 0: no FAT
  std::uint32_t disc_sectors;
  int status;
  unsigned long long size;
  unsigned long long whole = 0;  // the image's bytes when cut at the end of the disc
};

TEST_F(file_tree, uefi_sizing_rules) {
  const uefi_tree_case cases[] = {
      {"the file's length beyond the FAT and the count", true, 98304, 4, 64, 161, 0, 98304},
      {"a FAT that claims more than its file", true, 65536, 0, 256, 161, 0, 65536},
      {"a count that claims more than its file", true, 4096, 100, 0, 161, 0, 4096},
      {"a file that runs past the end of the disc", true, 1 << 20, 0, 0, 61 + 10, 7, 20480,
       1 << 20},
      {"a file wholly past the end of the disc: cut, not unsized", true, 1 << 20, 0, 0, 61, 7, 0,
       1 << 20},
      {"no file: the FAT, up to the end of the disc", false, 0, 0, 512, 61 + 64, 7, 131072, 262144},
      {"no file: the count, up to the end of the disc", false, 0, 1000, 0, 61 + 100, 7, 204800,
       512000},
      {"no file: the FAT within the disc", false, 0, 1, 256, 161, 0, 131072},
      {"no file, no FAT, no count", false, 0, 0, 0, 161, 6, 0},
      {"a file of no bytes holds no image: the FAT", true, 0, 4, 256, 161, 0, 131072},
      {"a file of no bytes holds no image: nothing sizes it", true, 0, 0, 0, 161, 6, 0},
  };
  for (const uefi_tree_case& c : cases) {
    SCOPED_TRACE(c.what);
    disc d = tree_disc(c.file_length, c.disc_sectors);
    if (!c.in_tree) d.set_directory(root, root, {});
    put16(d.sector(19) + 96 + 6, c.count);
    if (c.fat_sectors != 0) disc::set_fat(d.sector(61), c.fat_sectors);
    std::remove((dir + "efi.img").c_str());
    run_result r = run_disc(d, {"-e", "2", "-oT:efi.img"});
    EXPECT_EQ(r.status, c.status) << r.err;
    struct stat st {};
    if (c.status == 0 || c.status == 7) {
      // Cut at the end of the disc: the bytes there are, and a note.
      std::string note = c.status == 0 ? ""
                                       : " (cut at the end of the disc: " + std::to_string(c.size) +
                                             " of " + std::to_string(c.whole) + " bytes)";
      EXPECT_NE(r.out.find("\nImage Size:\t" + std::to_string(c.size) + " bytes" + note + "\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(file_bytes(dir + "efi.img"),
                std::vector<unsigned char>(d.sector(61), d.sector(61) + c.size));
      // Nothing of the image on the disc: no file, not an empty one.
      if (c.size == 0) {
        EXPECT_NE(stat((dir + "efi.img").c_str(), &st), 0);
      }
    } else {
      // Never "saved" with 0 bytes: no size line, no file.
      EXPECT_EQ(r.err, "ERROR: Cannot size the UEFI boot image at sector 61.\n");
      EXPECT_EQ(r.out.find("Image Size:"), std::string::npos) << r.out;
      EXPECT_NE(stat((dir + "efi.img").c_str(), &st), 0);
    }
    // The list shows the same size, or '?'.
    r = run_disc(d, {"-l", "-e2"});
    EXPECT_EQ(r.status, c.status);
    std::string size = c.status != 6 ? std::to_string(c.size) : "?";
    EXPECT_NE(r.out.find(" 61 " + std::string(12 - size.size(), ' ') + size + "\n"),
              std::string::npos)
        << r.out;
  }
}

// A plain run sizes a UEFI default entry as -e 1 does: by its file in the
// tree, whatever its count and FAT claim. Without a file it is sized by its
// count and FAT; an image that cannot be read keeps the count, without a
// read error.
TEST_F(file_tree, plain_run_of_a_uefi_default_entry) {
  disc d = tree_disc(65536);
  d.sector(19)[1] = 0xef;
  put16(d.sector(19) + 38, 3);
  d.set_directory(root, root, {disc::dir_record("EFI.IMG;1", 60, 65536, false)});
  disc::set_fat(d.sector(60), 256);  // a FAT that claims 128 KiB
  run_result plain = run_disc(d, {"-oT:plain.img"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("\nImage Size:\t65536 bytes\n"), std::string::npos) << plain.out;
  EXPECT_EQ(file_bytes(dir + "plain.img"), std::vector<unsigned char>(d.sector(60), d.sector(92)));
  run_result first = run_disc(d, {"-e1", "-oT:plain.img"});
  EXPECT_EQ(first.out, plain.out);

  d.set_directory(root, root, {});
  host_test::add_drive('E', DRIVE_CDROM, d.write(dir + "plain.iso"));
  host_test::fail_sectors('E', 60, 1);
  args = {"E:"};
  run_result r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\nImage Size:\t1536 bytes\n"), std::string::npos) << r.out;
  // With the count 0 nothing sizes it.
  put16(d.sector(19) + 38, 0);
  host_test::add_drive('E', DRIVE_CDROM, d.write(dir + "plain.iso"));
  host_test::fail_sectors('E', 60, 1);
  r = run(args);
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "ERROR: Cannot size the UEFI boot image at sector 60.\n");
}

struct tree_bound_case {
  const char* what;
  std::function<void(disc&)> shape;
  std::string file_line;  // of entry 2; empty: not found
};

TEST_F(file_tree, walk_bounds_and_other_trees) {
  const std::vector<tree_bound_case> cases = {
      {"a directory that holds itself and its parent again",
       [](disc& d) {
         d.set_directory(
             root, root,
             {disc::dir_record("LOOP", root, 2048, true), disc::dir_record("SUB", 41, 2048, true)});
         d.set_directory(41, root,
                         {disc::dir_record("UP", root, 2048, true),
                          disc::dir_record("EFI.IMG;1", 61, 4096, false)});
       },
       "      file /SUB/EFI.IMG (4096 bytes)\n"},
      {"a directory past the end of the disc",
       [](disc& d) {
         d.set_directory(root, root,
                         {disc::dir_record("GONE", 5000, 2048, true),
                          disc::dir_record("EFI.IMG;1", 61, 4096, false)});
       },
       "      file /EFI.IMG (4096 bytes)\n"},
      {"a record too short for its fields ends the sector",
       [](disc& d) {
         d.set_directory(root, root, {disc::dir_record("EFI.IMG;1", 61, 4096, false)});
         d.sector(root)[68] = 20;
       },
       ""},
      {"an empty file before it at the same extent, as genisoimage places one",
       [](disc& d) {
         d.set_directory(root, root,
                         {disc::dir_record("EFH.;1", 61, 0, false),
                          disc::dir_record("EFI.IMG;1", 61, 4096, false)});
       },
       "      file /EFI.IMG (4096 bytes)\n"},
      {"an ISO 9660 name without an extension loses its dot",
       [](disc& d) {
         d.set_directory(root, root, {disc::dir_record("LOADER.;1", 61, 4096, false)});
       },
       "      file /LOADER (4096 bytes)\n"},
      {"extended attribute records before the file's data",
       [](disc& d) {
         std::vector<unsigned char> record = disc::dir_record("EFI.IMG;1", 59, 4096, false);
         record[1] = 2;  // the data starts two sectors after the extent
         d.set_directory(root, root, {record});
       },
       "      file /EFI.IMG (4096 bytes)\n"},
      {"two records of one extent: the first one's name",
       [](disc& d) {
         d.set_directory(root, root,
                         {disc::dir_record("FIRST.IMG;1", 61, 4096, false),
                          disc::dir_record("SECOND.IMG;1", 61, 4096, false)});
       },
       "      file /FIRST.IMG (4096 bytes)\n"},
      {"a name of control bytes and a version",
       [](disc& d) {
         d.set_directory(root, root, {disc::dir_record("E\x1b[2J\r\n;1", 61, 4096, false)});
       },
       "      file /E.[2J.. (4096 bytes)\n"},
      {"a Joliet tree holds what the primary hides",
       [](disc& d) {
         d.set_directory(root, root, {});
         d.set_descriptor(18, 2, 42, true);
         std::string ucs2 = std::string("\0e\0f\0i\0.\0i\0m\0g\0;\0001", 18);
         d.set_directory(42, 42, {disc::dir_record(ucs2, 61, 4096, false)});
       },
       "      file /efi.img (4096 bytes)\n"},
      {"a supplementary tree that is no Joliet one",
       [](disc& d) {
         d.set_directory(root, root, {});
         d.set_descriptor(18, 2, 42, false);
         d.set_directory(42, 42, {disc::dir_record("EFI.IMG;1", 61, 4096, false)});
       },
       ""},
  };
  for (const tree_bound_case& c : cases) {
    SCOPED_TRACE(c.what);
    disc d = tree_disc(4096);
    c.shape(d);
    run_result r = run_disc(d, {"-l", "-e", "2"});
    std::size_t row = r.out.find("\n    2 UEFI");
    ASSERT_NE(row, std::string::npos) << r.out;
    std::size_t next = r.out.find('\n', row + 1) + 1;
    std::string after = r.out.substr(next, r.out.find('\n', next) + 1 - next);
    EXPECT_EQ(after.rfind("      file ", 0) == 0 ? after : "", c.file_line) << r.out;
  }
}

// A chain of 4,106 directories, each in the one before: the walk reaches
// the last of them, and a path longer than its room is cut and shown on a
// line of its own.
TEST_F(file_tree, a_chain_of_thousands_of_directories) {
  const std::uint32_t first = 100;
  const std::uint32_t depth = 4106;
  disc d = tree_disc(4096, first + depth + 1);
  d.set_directory(root, root, {disc::dir_record("D", first, 2048, true)});
  for (std::uint32_t i = 0; i < depth; ++i) {
    std::vector<std::vector<unsigned char>> records = {
        disc::dir_record("D", first + i + 1, 2048, true)};
    if (i == 200) records.push_back(disc::dir_record("LOADER.BIN;1", 60, 38912, false));
    if (i == depth - 1) records.push_back(disc::dir_record("EFI.IMG;1", 61, 4096, false));
    d.set_directory(first + i, i == 0 ? root : first + i - 1, records);
  }
  run_result r = run_disc(d, {"-l"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The loader 201 directories down: its path is cut to the room there is.
  std::size_t at = r.out.find("      file of 38912 bytes:\n/D/D/");
  ASSERT_NE(at, std::string::npos) << r.out.substr(0, 400);
  at = r.out.find('\n', at) + 1;
  std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_EQ(line.size(), sizeof boot_file{}.path - 1);
  EXPECT_EQ(line.find_first_not_of("/D"), std::string::npos) << line;
  // The UEFI image's file, 4,106 directories down, sizes the image.
  EXPECT_NE(r.out.find("      file of 4096 bytes:\n/D/D/"), std::string::npos);
  EXPECT_EQ(r.out.find("The file tree was read up to"), std::string::npos);
}

// 5,000 directories beside the folder that holds the UEFI image, sorted
// before it: the walk reads them all and finds the image's file.
TEST_F(file_tree, five_thousand_directories_before_the_image_folder) {
  const std::uint32_t first = 100;
  const std::uint32_t many = 5000;
  const std::uint32_t root_at = first + many + 1;  // the root's records, after them
  disc d = tree_disc(4096, root_at + 100);
  std::vector<std::vector<unsigned char>> top;
  for (std::uint32_t i = 0; i < many; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "A%04u", i);
    top.push_back(disc::dir_record(name, first + i, 2048, true));
    d.set_directory(first + i, root, {});
  }
  top.push_back(disc::dir_record("EFI", first + many, 2048, true));
  d.set_directory(first + many, root, {disc::dir_record("EFI.IMG;1", 61, 4096, false)});
  std::vector<unsigned char> records;
  for (const auto& rec : top) {
    if (records.size() / 2048 != (records.size() + rec.size() - 1) / 2048)
      records.resize((records.size() / 2048 + 1) * 2048);  // records do not cross sectors
    records.insert(records.end(), rec.begin(), rec.end());
  }
  records.resize((records.size() / 2048 + 1) * 2048);
  std::memcpy(d.sector(root_at), records.data(), records.size());
  std::vector<unsigned char> r = disc::dir_record(std::string(1, '\0'), root_at,
                                                  static_cast<std::uint32_t>(records.size()), true);
  std::memcpy(d.sector(16) + 156, r.data(), 34);
  run_result result = run_disc(d, {"-l"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("      file /EFI/EFI.IMG (4096 bytes)\n"), std::string::npos)
      << result.out.substr(0, 600);
}

// Directories that read more sectors in all than the walk's bound: the walk
// stops there, and the list says so.
TEST_F(file_tree, the_bound_on_directory_sectors_read) {
  const std::uint32_t first = 100;
  const std::uint32_t many = max_tree_sectors / 32 + 10;  // of 32 sectors each
  const std::uint32_t root_at = first + many + 32;
  disc d = tree_disc(4096, root_at + 100);
  std::vector<std::vector<unsigned char>> top;
  for (std::uint32_t i = 0; i < many; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "A%04u", i);
    top.push_back(disc::dir_record(name, first + i, 32 * 2048, true));
  }
  top.push_back(disc::dir_record("EFI.IMG;1", 61, 4096, false));
  std::vector<unsigned char> records;
  for (const auto& rec : top) {
    if (records.size() / 2048 != (records.size() + rec.size() - 1) / 2048)
      records.resize((records.size() / 2048 + 1) * 2048);
    records.insert(records.end(), rec.begin(), rec.end());
  }
  records.resize((records.size() / 2048 + 1) * 2048);
  std::memcpy(d.sector(root_at), records.data(), records.size());
  std::vector<unsigned char> r = disc::dir_record(std::string(1, '\0'), root_at,
                                                  static_cast<std::uint32_t>(records.size()), true);
  std::memcpy(d.sector(16) + 156, r.data(), 34);
  // The image's file in the root is found on the way; the loader's is not.
  run_result result = run_disc(d, {"-l"});
  EXPECT_NE(result.out.find("\nThe file tree was read up to 128 MiB of directories; later files "
                            "unnamed\n"),
            std::string::npos)
      << result.out.substr(0, 600);
}

TEST(safe_text, bytes_outside_printable_ascii_become_dots) {
  const unsigned char raw[] = {'A',  0x1b, '[',  '2', 'J', '\r', '\n',
                               0x7f, 0x80, 0xff, ' ', '~', 0,    'X'};
  char out[sizeof raw + 1];
  safe_text(out, raw, sizeof raw);
  EXPECT_STREQ(out, "A.[2J..... ~");
  safe_text(out, raw, 3);
  EXPECT_STREQ(out, "A.[");
  const unsigned char le[] = {'O', 0, 'K', 0, 0xe9, 0, 0x1b, 0, 0x41, 0x30, 0, 0, 'Z', 0};
  safe_utf16(out, le, 7, false);
  EXPECT_STREQ(out, "OK...");
  const unsigned char be[] = {0, 'h', 0, 'i', 0x30, 0x41};
  safe_utf16(out, be, 3, true);
  EXPECT_STREQ(out, "hi.");
}

// An ID string that would clear the terminal and break the lines.
TEST_F(file_tree, id_strings_reach_the_terminal_made_safe) {
  disc d = catalog_disc({header(0x91, 0, 1, "SEC\x1b[2J\r\nTION"), section_entry(61)});
  std::memcpy(d.sector(19) + 4,
              "AB\x1b[2J\r\n\x9b"
              "C",
              10);
  run_result r = run_disc(d, {});
  EXPECT_NE(r.out.find("\nID String:\tAB.[2J...C\n"), std::string::npos) << r.out;
  r = run_disc(d, {"-l"});
  EXPECT_NE(r.out.find("\n      id AB.[2J...C\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n      id SEC.[2J..TION\n"), std::string::npos) << r.out;
  for (char c : r.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7e)) << int(c);
}

}  // namespace
}  // namespace tarbok_test
