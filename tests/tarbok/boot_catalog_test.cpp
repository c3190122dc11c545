// The catalog walk over section headers, section entries and extensions; the
// list of -l; -e and its number; the sizing of UEFI images.
#include "boot_extractor/catalog.h"
#include "tarbok_fixture.h"

#include <algorithm>

namespace tarbok_test {
namespace {

using boot_catalog = catalog_case;

std::vector<std::uint32_t> walked_rbas() {
  std::vector<std::uint32_t> rbas;
  for (unsigned i = 0; i < catalog_entry_total; ++i) rbas.push_back(catalog_entries[i].rba);
  return rbas;
}

struct walk_case {
  const char* what;
  std::vector<record> records;
  std::vector<std::uint32_t> rbas;  // of the entries walked
  std::string damage = "";          // where and why the walk stopped; empty: at the end
};

std::vector<record> many_entries(unsigned char kind, unsigned n, std::uint32_t first_rba) {
  std::vector<record> r = {header(kind, 0, static_cast<std::uint16_t>(n))};
  for (unsigned i = 0; i < n; ++i) r.push_back(section_entry(first_rba + i));
  return r;
}

std::vector<std::uint32_t> rbas_from(std::uint32_t first, unsigned n) {
  std::vector<std::uint32_t> v = {60};
  for (unsigned i = 0; i < n; ++i) v.push_back(first + i);
  return v;
}

TEST_F(boot_catalog, walk_table) {
  std::vector<walk_case> cases = {
      {"default entry alone", {}, {60}},
      {"two sections",
       {header(0x90, 0, 1), section_entry(61), header(0x91, 0xef, 2), section_entry(62),
        section_entry(63, 0, 1, 0)},
       {60, 61, 62, 63}},
      {"extensions are stepped over",
       {header(0x91, 0, 3), section_entry(61, 0x20), extension(true), extension(false),
        section_entry(62), section_entry(63, 0x20), extension(false)},
       {60, 61, 62, 63}},
      {"zero padding after the last entry",
       {header(0x91, 0, 1), section_entry(61), zeros(), zeros()},
       {60, 61}},
      {"an all-zero entry ends a catalog without a last header",
       {header(0x90, 0, 1), section_entry(61), zeros(), header(0x91, 0, 1), section_entry(62)},
       {60, 61}},
      {"nothing after the last header's entries is read",
       {header(0x91, 0, 1), section_entry(61), header(0x55, 0, 1)},
       {60, 61}},
      {"a header with no entries",
       {header(0x90, 0, 0), header(0x91, 0, 1), section_entry(61)},
       {60, 61}},
      {"header count past the end",
       {header(0x91, 0, 3), section_entry(61), section_entry(62)},
       {60, 61, 62},
       "entry 4, catalog offset 160: the catalog ends before its header's count of entries"},
      {"unknown kind where a header stands",
       {header(0x92, 0, 1), section_entry(61)},
       {60},
       "entry 2, catalog offset 64: no section header where one must stand"},
      {"unknown kind where an entry stands",
       {header(0x91, 0, 1), section_entry(61, 0, 4, 0x80)},
       {60},
       "entry 2, catalog offset 96: no section entry where one must stand"},
      {"extension without its flag",
       {header(0x91, 0, 2), section_entry(61), extension(false)},
       {60, 61},
       "entry 3, catalog offset 128: no section entry where one must stand"},
      {"flagged extension missing",
       {header(0x91, 0, 2), section_entry(61, 0x20), section_entry(62)},
       {60, 61},
       "entry 3, catalog offset 128: no extension record where one is flagged"},
      // Taking the entry for the extension would leave the count reached.
      {"flagged extension missing, the last of its section",
       {header(0x91, 0, 1), section_entry(61, 0x20), section_entry(62)},
       {60, 61},
       "entry 3, catalog offset 128: no extension record where one is flagged"},
      // The first sector has places for a header and 61 entries; 70 run into the second.
      {"a catalog over two sectors", many_entries(0x91, 70, 100), rbas_from(100, 70)},
      {"a header opening the second sector",
       [] {
         std::vector<record> r = many_entries(0x90, 61, 100);
         r.push_back(header(0x91, 0xef, 1, "SECOND"));
         r.push_back(section_entry(110));
         return r;
       }(),
       [] {
         std::vector<std::uint32_t> v = rbas_from(100, 61);
         v.push_back(110);
         return v;
       }()},
      // Entries up to the end of sector_buf's 32 sectors, and one more.
      {"the longest catalog", many_entries(0x91, 2045, 100), rbas_from(100, 2045)},
      {"a catalog longer than 32 sectors", many_entries(0x91, 2046, 100), rbas_from(100, 2045),
       "entry 2047, catalog offset 65536: the catalog runs past 32 sectors"},
  };
  for (const walk_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Room for every entry's image.
    run_result r = run_disc(catalog_disc(c.records, 2200), {"-l"});
    EXPECT_EQ(walked_rbas(), c.rbas);
    // The sectors' line, the header, a row per entry walked and the system
    // area's line; the lines after a row are indented.
    std::size_t lines = 0;
    for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1)
      if (r.out.compare(at, 6, "      ") != 0) ++lines;
    EXPECT_EQ(lines, c.rbas.size() + 3);
    if (c.damage.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "ERROR: T:cat.iso has a damaged boot catalog: the walk stopped at " +
                           c.damage + ".\n");
      // -l -e N for the last entry before the damage: its row alone, and no
      // word of the damage after it.
      r = run_disc(catalog_disc(c.records, 2200), {"-l", "-e", std::to_string(c.rbas.size())});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      lines = 0;
      for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1)
        if (r.out.compare(at, 6, "      ") != 0) ++lines;
      EXPECT_EQ(lines, 4u) << r.out;
      EXPECT_NE(r.out.find(std::to_string(c.rbas.back()) + "         2048\n"), std::string::npos)
          << r.out;
    }
  }
}

TEST_F(boot_catalog, sections_keep_their_platform_and_id) {
  disc d = catalog_disc({header(0x90, 0, 1, "SECOND"), section_entry(61),
                         header(0x91, 0xef, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ12"),
                         section_entry(62, 0x20), extension(false)});
  d.sector(19)[1] = 1;
  run_result r = run_disc(d, {"-l"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(catalog_entry_total, 3u);
  EXPECT_EQ(catalog_entries[0].platform, 1u);
  EXPECT_STREQ(catalog_entries[1].id, "SECOND");
  EXPECT_EQ(catalog_entries[2].platform, 0xefu);
  EXPECT_STREQ(catalog_entries[2].id, "ABCDEFGHIJKLMNOPQRSTUVWXYZ12");
  EXPECT_EQ(catalog_entries[2].media, 0x20u);
}

TEST_F(boot_catalog, a_catalog_whose_second_sector_cannot_be_read) {
  disc d = catalog_disc(many_entries(0x91, 70, 100));
  d.bytes.resize(20 * 2048 + 100);  // the catalog's second sector is cut short
  const std::string stop =
      "ERROR: T:cat.iso has a damaged boot catalog: the walk stopped at entry 63, catalog offset "
      "2048: its sector cannot be read.\n";
  // The list holds the 62 entries of the first sector.
  run_result r = run_disc(d, {"-l"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, stop);
  EXPECT_EQ(catalog_entry_total, 62u);
  EXPECT_NE(
      r.out.find("\n   62 80x86      yes  no emulation     07c0 00      4        160            0\n"
                 "      cut at the end of the disc: 0 of 2048 bytes\n"),
      std::string::npos)
      << r.out;
  // Every entry before the damage can be reported, none after it; the
  // image lies past the cut file's end.
  r = run_disc(d, {"-e", "62"});
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(r.err,
            "ERROR: T:cat.iso cuts the boot image at the end of the disc: 0 of 2048 bytes.\n");
  EXPECT_NE(r.out.find("\nImage Sector:\ta0\nImage Size:\t0 bytes (cut at the end of the disc: 0 "
                       "of 2048 bytes)\n"),
            std::string::npos);
  r = run_disc(d, {"-e", "63"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, stop);
}

// The list's layout, every column, and the sizing of each entry.
TEST_F(boot_catalog, list_layout) {
  disc d = catalog_disc(
      {header(0x90, 1, 2, "PPC"), section_entry(61, 0x02, 1), section_entry(70, 0x44, 1, 0),
       header(0x91, 0x7f, 1), section_entry(0x1234, 0x0f, 300)},
      800);
  boot_entry e;
  e.id = "DEFAULT";
  e.rba = 60;
  e.segment = 0x1000;
  e.system = 0xa5;
  d.set_entry(e);
  disc::set_bpb(d.sector(61), 512, 2880, 0);
  put32(d.sector(70) + 454, 64);
  put32(d.sector(70) + 458, 100);
  const std::string head =
      "Boot record in sector 17, boot catalog in sector 19\n"
      "Entry Platform   Boot Media            Seg  Sys Count     Sector         Size\n";
  const std::string tail = "System area: no partition table\n";
  run_result r = run_disc(d, {"-l"});
  // The last image lies past the end of the disc: it cannot be read to size it.
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "ERROR: T:cat.iso: a boot image cannot be read or sized (? in the list).\n");
  EXPECT_EQ(r.out,
            head +
                "    1 80x86      yes  no emulation     1000 a5      4         60         2048\n"
                "      id DEFAULT\n"
                "    2 Power PC   yes  1.44 meg floppy  07c0 00      1         61      1474560\n"
                "      id PPC\n"
                "    3 Power PC   no   hard disk        07c0 00      1         70        83968\n"
                "      id PPC\n"
                "      media byte 44\n"
                "    4 unknown 7f yes  unknown          07c0 00    300       4660            ?\n"
                "      media byte 0f\n" +
                tail);
  // With -e, that entry's row; -d sizes a hard disk's partition.
  disc::set_bpb(d.sector(70) + 64 * 512, 512, 10, 0);
  r = run_disc(d, {"-l", "-d", "-e", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            head +
                "    3 Power PC   no   hard disk        07c0 00      1         70         5120\n"
                "      id PPC\n"
                "      media byte 44\n" +
                tail);
  // Media 0x0f on an image of no parameter block: the list cannot size it.
  d.bytes.resize(0x1235 * 2048);
  r = run_disc(d, {"-l", "-e4"});
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_EQ(r.out,
            head +
                "    4 unknown 7f yes  unknown          07c0 00    300       4660            ?\n"
                "      media byte 0f\n" +
                tail);
}

// The list's platform column for each kind of platform byte.
TEST_F(boot_catalog, list_names_each_platform) {
  const std::pair<unsigned char, std::string> cases[] = {
      {0, "80x86     "},    {1, "Power PC  "}, {2, "Mac       "},
      {0xef, "UEFI      "}, {3, "unknown 03"}, {0x7f, "unknown 7f"},
  };
  for (const auto& [platform, column] : cases) {
    SCOPED_TRACE(column);
    disc d = catalog_disc({});
    d.sector(19)[1] = platform;
    run_result r = run_disc(d, {"-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n    1 " + column + " yes "), std::string::npos) << r.out;
  }
}

// -e N reports entry N in the report's own format and extracts its image.
TEST_F(boot_catalog, entry_report_and_extraction) {
  disc d = catalog_disc({header(0x91, 0xef, 1, "UEFI-SECTION"), section_entry(61, 0, 3)});
  for (int i = 0; i < 2048; ++i) d.sector(61)[i] = static_cast<unsigned char>(i * 3);
  run_result r = run_disc(d, {"-e", "2", "-o", "T:entry.img"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Catalog Sector:\t13\n"
            "Platform:\tunknown (ef)\n"
            "ID String:\tUEFI-SECTION\n"
            "Bootable:\tyes (88)\n"
            "Boot Type:\tno emulation (00)\n"
            "Load Segment:\t07c0\n"
            "System Type:\t00\n"
            "Sector Count:\t03 (3)\n"
            "Image Sector:\t3d\n"
            "Image Size:\t1536 bytes\n"
            "\nThe output image has been saved in: T:entry.img\n");
  std::vector<unsigned char> written = file_bytes(dir + "entry.img");
  EXPECT_EQ(written, std::vector<unsigned char>(d.sector(61), d.sector(61) + 1536));
  // Entry 1 is the default entry: the same run as without -e.
  run_result plain = run_disc(d, {});
  run_result first = run_disc(d, {"-e1"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, plain.out);
}

struct entry_argument_case {
  std::vector<std::string> options;
  int status;
  std::uint32_t number;  // entry_number after the scan
  std::string err;
};

TEST_F(boot_catalog, entry_argument_forms) {
  const std::string damaged_at_entry_3 =
      "ERROR: T:cat.iso has a damaged boot catalog: the walk stopped at entry 3, catalog offset "
      "128: the catalog ends before its header's count of entries.\n";
  const entry_argument_case cases[] = {
      {{"-e", "2"}, 0, 2, ""},
      {{"-e2"}, 0, 2, ""},
      {{"/E", "2"}, 0, 2, ""},
      {{"-E02"}, 0, 2, ""},
      {{"-e", "3"}, 3, 3, "ERROR: T:cat.iso has no boot entry 3: its catalog has 2 entries.\n"},
      {{"-e", "99999999999"},
       3,
       0xffffffffu,
       "ERROR: T:cat.iso has no boot entry 99999999999: its catalog has 2 entries.\n"},
      {{"-e", "0"}, 1, 0, "ERROR: invalid entry number: 0.\n"},
      {{"-e00"}, 1, 0, "ERROR: invalid entry number: 00.\n"},
      {{"-e", "x"}, 1, 0, "ERROR: invalid entry number: x.\n"},
      {{"-e", "2x"}, 1, 0, "ERROR: invalid entry number: 2x.\n"},
      {{"-e", "-1"}, 1, 0, "ERROR: invalid entry number: -1.\n"},
      {{"-e", "+1"}, 1, 0, "ERROR: invalid entry number: +1.\n"},
      {{"-e", ""}, 1, 0, "ERROR: invalid entry number: .\n"},
      {{"-e", "-o", "x.img"}, 1, 0, "ERROR: invalid entry number: -o.\n"},
      {{"-l", "-o", "x.img"}, 1, 0, "ERROR: -l cannot be used with -o.\n"},
      {{"-e1", "-e", "9"},
       3,
       9,
       "ERROR: T:cat.iso has no boot entry 9: its catalog has 2 entries.\n"},
  };
  disc d = catalog_disc({header(0x91, 0, 1), section_entry(61)});
  for (const entry_argument_case& c : cases) {
    std::vector<std::string> options = c.options;
    SCOPED_TRACE(options.back());
    run_result r = run_disc(d, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(entry_number, c.number);
    if (c.status == 1) {
      EXPECT_EQ(r.out, "");
    }
  }
  // -e as the last argument.
  args = {"T:cat.iso", "-e"};
  run_result r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: -e requires an entry number.\n");
  // A catalog of the default entry alone, and an invalid one reached by -e.
  r = run_disc(catalog_disc({}), {"-e", "2"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "ERROR: T:cat.iso has no boot entry 2: its catalog has 1 entry.\n");
  EXPECT_EQ(r.out, "Catalog Sector:\t13\n");
  // A catalog damaged after entry 2: entries 1 and 2 are there, entry 3 is not.
  disc damaged = catalog_disc({header(0x91, 0, 2), section_entry(61)});
  for (const char* n : {"1", "2"}) {
    r = run_disc(damaged, {"-e", n});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  r = run_disc(damaged, {"-e", "3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, damaged_at_entry_3);
}

// A no-emulation image on platform 0xEF: the FAT file system's size when
// that is larger than the sector count says.
struct uefi_case {
  const char* what;
  unsigned char platform;
  unsigned char media;
  std::uint16_t count;
  std::uint32_t bytes_per_sector, total16, total32;
  unsigned char sectors_per_cluster, fats;
  unsigned long long size;
};

TEST_F(boot_catalog, uefi_sizing) {
  const uefi_case cases[] = {
      {"count 0", 0xef, 0, 0, 512, 2880, 0, 1, 2, 1474560},
      {"count 1", 0xef, 0, 1, 512, 0, 80000, 4, 2, 40960000},
      {"a count that fits", 0xef, 0, 2880, 512, 2880, 0, 1, 2, 1474560},
      {"a count beyond the file system", 0xef, 0, 3000, 512, 2880, 0, 1, 2, 1536000},
      {"2048-byte sectors", 0xef, 0, 4, 2048, 100, 0, 1, 1, 204800},
      {"odd bytes per sector", 0xef, 0, 4, 513, 2880, 0, 1, 2, 2048},
      {"no total", 0xef, 0, 4, 512, 0, 0, 1, 2, 2048},
      {"three sectors to a cluster", 0xef, 0, 4, 512, 2880, 0, 3, 2, 2048},
      {"no cluster size", 0xef, 0, 4, 512, 2880, 0, 0, 2, 2048},
      {"no FAT", 0xef, 0, 4, 512, 2880, 0, 1, 0, 2048},
      {"no emulation on 80x86", 0, 0, 4, 512, 2880, 0, 1, 2, 2048},
      {"a floppy on 0xef", 0xef, 2, 1, 512, 100, 0, 1, 2, 51200},
  };
  for (const uefi_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Room on the disc for the largest size.
    disc d = catalog_disc({header(0x91, c.platform, 1), section_entry(61, c.media, c.count)},
                          static_cast<std::uint32_t>(62 + c.size / 2048));
    for (unsigned char* fat : {d.sector(60), d.sector(61)}) {
      disc::set_bpb(fat, c.bytes_per_sector, c.total16, c.total32);
      fat[13] = c.sectors_per_cluster;
      put16(fat + 14, 1);  // reserved sectors
      fat[16] = c.fats;
    }
    // The section entry, and the default entry on the same platform.
    for (bool section : {true, false}) {
      if (!section) {
        d.sector(19)[1] = c.platform;
        d.sector(19)[32 + 1] = c.media;
        put16(d.sector(19) + 32 + 6, c.count);
      }
      run_result r =
          run_disc(d, section ? std::vector<std::string>{"-e2"} : std::vector<std::string>{});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("\nImage Size:\t" + std::to_string(c.size) + " bytes\n"),
                std::string::npos)
          << r.out;
    }
  }
}

// The whole file system is written, also past the first 64 KiB chunk.
TEST_F(boot_catalog, uefi_image_extracted_whole) {
  disc d = catalog_disc({header(0x91, 0xef, 1), section_entry(61, 0, 1)}, 61 + 100);
  for (std::uint32_t i = 0; i < 100 * 2048; ++i)
    d.sector(61)[i] = static_cast<unsigned char>(i / 2048 + i);
  disc::set_fat(d.sector(61), 399);
  run_result r = run_disc(d, {"-e", "2", "-oT:efi.img"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nImage Size:\t204288 bytes\n"), std::string::npos) << r.out;
  EXPECT_EQ(file_bytes(dir + "efi.img"),
            std::vector<unsigned char>(d.sector(61), d.sector(61) + 204288));
  // The image past the end of the disc: nothing sizes it.
  d.bytes.resize(61 * 2048);
  r = run_disc(d, {"-e", "2", "-oT:efi.img"});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "ERROR: Cannot size the UEFI boot image at sector 61.\n");
  EXPECT_EQ(r.out.find("Image Size:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("saved"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarbok_test
