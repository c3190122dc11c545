// The system area's report (MBR, GPT with its CRC32s, Apple partition map),
// -p extracting one partition, and -e all.
#include "boot_extractor/system_area.h"
#include "common/crc32.h"
#include "platform/host/test_device_control.h"
#include "tarbok_fixture.h"

#include <sys/stat.h>

namespace tarbok_test {
namespace {

using system_area_case = catalog_case;

// An ISO of 120 sectors (480 blocks of 512 bytes) with a boot catalog.
disc hybrid_disc() {
  disc d = catalog_disc({});
  d.set_descriptor(16, 1, 40);
  return d;
}

void set_mbr_entry(disc& d, unsigned slot, unsigned char status, unsigned char type,
                   std::uint32_t start, std::uint32_t sectors) {
  unsigned char* e = d.sector(0) + 446 + (slot - 1) * 16;
  e[0] = status;
  e[4] = type;
  put32(e + 8, start);
  put32(e + 12, sectors);
  d.sector(0)[510] = 0x55;
  d.sector(0)[511] = 0xAA;
}

struct gpt_part {
  std::vector<unsigned char> type;
  std::uint64_t first, last;
  std::u16string name;
};

const std::vector<unsigned char> efi_system = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                               0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
const std::vector<unsigned char> basic_data = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                               0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
const std::vector<unsigned char> linux_data = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                               0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};

void put64(unsigned char* p, std::uint64_t v) {
  put32(p, static_cast<std::uint32_t>(v));
  put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Puts the CRC32 of the GPT header at h over its 92 bytes.
void seal_gpt_header(unsigned char* h) {
  put32(h + 16, 0);
  put32(h + 16, crc32_update(0, h, 92));
}

// A GPT whose header is at block 1 of unit bytes and whose count entries
// of 128 bytes follow at block 2, both CRC32s right.
void set_gpt(disc& d, std::uint32_t unit, const std::vector<gpt_part>& parts,
             std::uint32_t count = 128) {
  unsigned char* h = d.bytes.data() + unit;
  unsigned char* entries = d.bytes.data() + 2 * unit;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    unsigned char* e = entries + i * 128;
    std::memcpy(e, parts[i].type.data(), 16);
    e[16] = static_cast<unsigned char>(i + 1);  // the partition's own GUID
    put64(e + 32, parts[i].first);
    put64(e + 40, parts[i].last);
    for (std::size_t c = 0; c < parts[i].name.size(); ++c) put16(e + 56 + 2 * c, parts[i].name[c]);
  }
  std::memcpy(h, "EFI PART", 8);
  put32(h + 8, 0x10000);
  put32(h + 12, 92);
  put64(h + 24, 1);
  put64(h + 72, 2);
  put32(h + 80, count);
  put32(h + 84, 128);
  put32(h + 88, crc32_update(0, entries, std::size_t{count} * 128));
  seal_gpt_header(h);
}

struct apm_part {
  std::string name, type;
  std::uint32_t start, blocks;
};

void put_be32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// An Apple partition map in blocks of unit bytes: the driver descriptor,
// then an entry a block for each partition.
void set_apm(disc& d, std::uint32_t unit, const std::vector<apm_part>& parts) {
  unsigned char* a = d.bytes.data();
  a[0] = 'E';
  a[1] = 'R';
  a[2] = static_cast<unsigned char>(unit >> 8);  // big-endian
  a[3] = static_cast<unsigned char>(unit);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    unsigned char* e = a + (i + 1) * unit;
    e[0] = 'P';
    e[1] = 'M';
    put_be32(e + 4, static_cast<std::uint32_t>(parts.size()));
    put_be32(e + 8, parts[i].start);
    put_be32(e + 12, parts[i].blocks);
    std::memcpy(e + 16, parts[i].name.data(), parts[i].name.size());
    std::memcpy(e + 48, parts[i].type.data(), parts[i].type.size());
  }
}

std::string system_area_lines(const std::string& out) {
  std::size_t at = out.find("\nSystem area: ");
  if (at == std::string::npos) at = out.find("\nMBR ");
  if (at == std::string::npos) at = out.find("\nGPT ");
  if (at == std::string::npos) at = out.find("\nApple ");
  return at == std::string::npos ? "" : out.substr(at + 1);
}

TEST(crc32, the_check_value) {
  const unsigned char text[] = "123456789";
  EXPECT_EQ(crc32_update(0, text, 9), 0xCBF43926u);
  EXPECT_EQ(crc32_update(0, text, 0), 0u);
}

struct mbr_case {
  const char* what;
  unsigned char type;
  std::uint32_t start, sectors;
  bool isohybrid;
  const char* cut = "";  // the line after a row that runs past the disc
};

TEST_F(system_area_case, mbr_table_and_isohybrid_style) {
  const mbr_case cases[] = {
      {"type 17 from 0 over the ISO", 0x17, 0, 480, true},
      {"type 00 from 0 past the ISO", 0x00, 0, 2048, true,
       "      cut at the end of the disc: 245760 of 1048576 bytes\n"},
      {"type cd from 0 over the ISO", 0xcd, 0, 480, true},
      {"type 83 over the ISO", 0x83, 0, 480, false},
      {"type 17 short of the ISO's end", 0x17, 0, 479, false},
      {"type 17 from past the system area", 0x17, 64, 480, false,
       "      cut at the end of the disc: 212992 of 245760 bytes\n"},
  };
  for (const mbr_case& c : cases) {
    SCOPED_TRACE(c.what);
    disc d = hybrid_disc();
    set_mbr_entry(d, 1, 0x80, c.type, c.start, c.sectors);
    set_mbr_entry(d, 3, 0x00, 0xef, 101, 50);
    // Rows numbered by their slots.
    run_result r = run_disc(d, {"-l"});
    EXPECT_EQ(r.status, c.cut[0] != '\0' ? 7 : 0) << r.err;
    char row[100];
    std::snprintf(row, sizeof row, "   1 yes  %12u %12u %10s %10s %02x\n", c.start, c.sectors,
                  c.start % 4 ? "-" : std::to_string(c.start / 4).c_str(),
                  c.sectors % 4 ? "-" : std::to_string(c.sectors / 4).c_str(), c.type);
    EXPECT_EQ(system_area_lines(r.out),
              std::string("MBR partition table") +
                  (c.isohybrid ? " (isohybrid: partition 1 covers the ISO)" : "") +
                  ", 512-byte blocks\n"
                  "   N Boot        Start       Blocks  ISO start  ISO count Type\n" +
                  row + c.cut + "   3 no            101           50          -          - ef\n");
  }
}

TEST_F(system_area_case, gpt_in_512_and_2048_byte_blocks) {
  const std::string header = "   N Boot        Start       Blocks  ISO start  ISO count Type\n";
  for (std::uint32_t unit : {512u, 2048u}) {
    SCOPED_TRACE(unit);
    disc d = hybrid_disc();
    set_mbr_entry(d, 1, 0, 0xee, 1, 479);
    set_gpt(d, unit,
            {{efi_system, 64, 127, u"EFI boot"},
             {basic_data, 128, 130, u"D\u00e4ta\u001b"},
             {linux_data, 200, 203, u""}});
    // Room for the partitions in 2048-byte blocks, past the ISO.
    if (unit == 2048) d.bytes.resize(210 * 2048);
    run_result r = run_disc(d, {"-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string units = std::to_string(unit);
    bool big = unit == 2048;
    EXPECT_EQ(
        system_area_lines(r.out),
        "MBR partition table, 512-byte blocks\n" + header +
            "  m1 no              1          479          -          - ee\n"
            "GPT at " +
            units + "-byte block 1 (CRC32 good), 3 of 128 entries used (CRC32 good)\n" + header +
            (big ? "   1 -              64           64         64         64 EFI System EFI boot\n"
                   "   2 -             128            3        128          3 Basic data D.ta.\n"
                   "   3 -             200            4        200          4 "
                   "0FC63DAF-8483-4772...\n"
                 : "   1 -              64           64         16         16 EFI System EFI boot\n"
                   "   2 -             128            3         32          - Basic data D.ta.\n"
                   "   3 -             200            4         50          1 "
                   "0FC63DAF-8483-4772...\n") +
            "      type 0FC63DAF-8483-4772-8E79-3D69D8477DE4\n");
    // A header whose CRC32 is wrong is not believed; wrong entries are shown.
    d.bytes[unit + 24] ^= 1;
    r = run_disc(d, {"-l"});
    EXPECT_NE(system_area_lines(r.out).find(
                  "GPT at " + units + "-byte block 1: header CRC32 wrong, entries not read\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("EFI System"), std::string::npos);
    d.bytes[unit + 24] ^= 1;
    d.bytes[2 * unit + 56] ^= 1;
    r = run_disc(d, {"-l"});
    EXPECT_NE(r.out.find(" (CRC32 good), 3 of 128 entries used (CRC32 wrong)\n"), std::string::npos)
        << r.out;
  }
}

// Up to 128 used entries are listed, each as a row; more are counted.
TEST_F(system_area_case, gpt_rows_up_to_128) {
  struct rows_case {
    std::uint32_t used;  // entries used, all the header counts
    std::uint32_t rows;  // rows listed
  };
  for (const rows_case& c : std::vector<rows_case>{{128, 128}, {129, 128}}) {
    SCOPED_TRACE(c.used);
    disc d = hybrid_disc();
    set_mbr_entry(d, 1, 0, 0xee, 1, 479);
    std::vector<gpt_part> parts;
    for (std::uint32_t i = 0; i < c.used; ++i) parts.push_back({basic_data, 64 + i, 64 + i, u""});
    set_gpt(d, 512, parts, c.used);
    run_result r = run_disc(d, {"-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string rows;
    for (std::uint32_t i = 0; i < c.rows; ++i) {
      char row[100];
      std::uint32_t start = 64 + i;
      std::snprintf(row, sizeof row, "%4u -    %12u %12u %10s %10s Basic data\n", i + 1, start, 1,
                    start % 4 ? "-" : std::to_string(start / 4).c_str(), "-");
      rows += row;
    }
    std::string used = std::to_string(c.used);
    EXPECT_EQ(system_area_lines(r.out),
              "MBR partition table, 512-byte blocks\n"
              "   N Boot        Start       Blocks  ISO start  ISO count Type\n"
              "  m1 no              1          479          -          - ee\n"
              "GPT at 512-byte block 1 (CRC32 good), " +
                  used + " of " + used +
                  " entries used (CRC32 good)\n"
                  "   N Boot        Start       Blocks  ISO start  ISO count Type\n" +
                  rows);
  }
}

// A header whose entry array cannot be believed or read: said so, with no
// rows and no CRC32 verdict on entries never read.
TEST_F(system_area_case, gpt_entry_array_not_read) {
  struct array_case {
    const char* what;
    std::uint32_t count, size;
    std::uint64_t lba;
    const char* line;
  };
  const array_case cases[] = {
      {"entries of no bytes", 128, 0, 2, "128 entries of 0 bytes at block 2"},
      {"a count past any disc", 0xFFFFFFFF, 128, 2, "4294967295 entries of 128 bytes at block 2"},
      {"an array past the end of the disc", 128, 128, 1 << 20,
       "128 entries of 128 bytes at block 1048576"},
      {"an array that runs past the end of the disc", 128, 128, 480 - 4,
       "128 entries of 128 bytes at block 476"},
  };
  for (const array_case& c : cases) {
    SCOPED_TRACE(c.what);
    disc d = hybrid_disc();
    set_mbr_entry(d, 1, 0, 0xee, 1, 479);
    set_gpt(d, 512, {{efi_system, 64, 127, u"EFI boot"}});
    unsigned char* h = d.bytes.data() + 512;
    put64(h + 72, c.lba);
    put32(h + 80, c.count);
    put32(h + 84, c.size);
    seal_gpt_header(h);
    run_result r = run_disc(d, {"-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(system_area_lines(r.out),
              "MBR partition table, 512-byte blocks\n"
              "   N Boot        Start       Blocks  ISO start  ISO count Type\n"
              "   1 no              1          479          -          - ee\n"
              "GPT at 512-byte block 1 (CRC32 good), entries not read:\n      " +
                  std::string(c.line) + "\n");
    r = run_disc(d, {"-p", "2"});
    EXPECT_EQ(r.err, "ERROR: T:cat.iso has no partition 2: it has 1.\n");
  }
}

// The map's entries with their start, size, type and name, numbered after
// the map's own entry as xorriso numbers them; -p a2 writes one.
TEST_F(system_area_case, apple_partition_map) {
  disc d = hybrid_disc();
  d.pattern(0, 60 * 2048);
  set_apm(d, 2048,
          {{"Apple", "Apple_partition_map", 1, 3},
           {"EFI\x1b", "Apple_HFS", 25, 5},
           {"A_PARTITION_NAME_OF_30_BYTES01", "ISO9660_data", 30, 90}});
  run_result r = run_disc(d, {"-l"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(system_area_lines(r.out),
            "Apple partition map, 3 entries, 2048-byte blocks\n"
            "   N Boot        Start       Blocks  ISO start  ISO count Type\n"
            "   1 -              25            5         25          5 Apple_HFS  EFI.\n"
            "   2 -              30           90         30         90 ISO9660_data\n"
            "      name A_PARTITION_NAME_OF_30_BYTES01\n");
  std::remove((dir + "part.img").c_str());
  r = run_disc(d, {"-p", "a2", "-o", "T:part.img"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The map alone: its numbers are the plain ones.
  EXPECT_EQ(r.out,
            "Partition 2: byte 61440, 184320 bytes\n\nThe output image has been saved in: "
            "T:part.img\n");
  EXPECT_EQ(file_bytes(dir + "part.img"),
            std::vector<unsigned char>(d.bytes.begin() + 30 * 2048, d.bytes.end()));
}

TEST_F(system_area_case, partition_extraction) {
  disc d = hybrid_disc();
  d.pattern(0, 60 * 2048);
  d.set_descriptor(16, 1, 40);
  set_mbr_entry(d, 1, 0x80, 0x17, 0, 480);
  set_mbr_entry(d, 2, 0x00, 0xef, 101, 50);   // not on a 2048-byte boundary
  set_mbr_entry(d, 3, 0x00, 0x83, 400, 200);  // past the end of the disc
  const unsigned char* start = d.bytes.data();
  struct want {
    std::string number;
    std::size_t from, bytes;
    std::string line;
  };
  const want cases[] = {
      {"2", 101 * 512, 50 * 512, "Partition 2: byte 51712, 25600 bytes\n"},
      {"1", 0, 480 * 512, "Partition 1: byte 0, 245760 bytes\n"},
      {"3", 400 * 512, 80 * 512,
       "Partition 3: byte 204800, 40960 bytes (cut at the end of the disc: 40960 of 102400 "
       "bytes)\n"},
  };
  for (const want& c : cases) {
    SCOPED_TRACE(c.number);
    run_result r = run_disc(d, {"-p", c.number, "-o", "T:part.img"});
    // The cut one is written as far as it goes, and not a success.
    EXPECT_EQ(r.status, c.number == "3" ? 7 : 0) << r.err;
    EXPECT_EQ(r.out, c.line + "\nThe output image has been saved in: T:part.img\n");
    EXPECT_EQ(file_bytes(dir + "part.img"),
              std::vector<unsigned char>(start + c.from, start + c.from + c.bytes));
    r = run_disc(d, {"-p" + c.number});
    EXPECT_EQ(r.out, c.line);
  }
  run_result r = run_disc(d, {"-p", "4"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "ERROR: T:cat.iso has no partition 4: it has 1, 2, 3.\n");
  // A partition wholly past the end of the disc, and one of no blocks.
  for (std::uint32_t past : {480u, 0xFFFFFFF0u}) {
    set_mbr_entry(d, 3, 0x00, 0x83, past, 200);
    std::remove((dir + "part.img").c_str());
    r = run_disc(d, {"-p", "3", "-o", "T:part.img"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "ERROR: T:cat.iso has no bytes of partition 3: it lies past the end of the disc.\n");
    EXPECT_EQ(r.out, "");
    struct stat st {};
    EXPECT_NE(stat((dir + "part.img").c_str(), &st), 0);
  }
  set_mbr_entry(d, 3, 0x00, 0x83, 10, 0);
  r = run_disc(d, {"-p", "3"});
  EXPECT_EQ(r.status, 3);
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"-p", "0"}, "ERROR: invalid partition number: 0.\n"},
      {{"-p", "x"}, "ERROR: invalid partition number: x.\n"},
      {{"-p", "1", "-l"}, "ERROR: -p cannot be used with -l or -e.\n"},
      {{"-e", "1", "-p", "1"}, "ERROR: -p cannot be used with -l or -e.\n"},
  };
  for (const auto& [options, err] : refused) {
    r = run_disc(d, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
  }
  args = {"T:cat.iso", "-p"};
  r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: -p requires a partition number.\n");
}

// GPT extents whose bytes pass 64 bits: a start that would wrap to the
// disc's first byte lies past its end, and a length that would wrap to a few
// blocks runs to the end of the disc.
TEST_F(system_area_case, gpt_extents_past_64_bits) {
  const std::uint64_t far = std::uint64_t{1} << 55;  // x 512 is 2^64
  disc d = hybrid_disc();
  d.pattern(0, 60 * 2048);
  d.set_descriptor(16, 1, 40);
  set_mbr_entry(d, 1, 0, 0xee, 1, 479);
  set_gpt(d, 512, {{basic_data, far, far + 15, u"far"}, {basic_data, 0, far + 7, u"long"}});
  run_result r = run_disc(d, {"-l"});
  // Rows widened by the long numbers put the names on lines of their own.
  EXPECT_NE(r.out.find("   1 -    36028797018963968           16 9007199254740992          4 "
                       "Basic data\n"
                       "      name far\n"
                       "      cut at the end of the disc: 0 of 8192 bytes\n"
                       "   2 -               0 36028797018963976          0 9007199254740994 "
                       "Basic data\n"
                       "      name long\n"),
            std::string::npos)
      << r.out;
  r = run_disc(d, {"-p", "1", "-o", "T:part.img"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "ERROR: T:cat.iso has no bytes of partition 1: it lies past the end of the disc.\n");
  r = run_disc(d, {"-p", "g2", "-o", "T:part.img"});
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(r.out,
            "Partition 2: byte 0, 245760 bytes (cut at the end of the disc: 245760 of "
            "18446744073709551615 bytes)\n"
            "\nThe output image has been saved in: T:part.img\n");
  EXPECT_EQ(file_bytes(dir + "part.img"), d.bytes);
}

// A drive whose disc goes on after the ISO's volume space (a partition
// appended after it) and that does not tell its length: the partition and a
// UEFI image in it are read whole, not cut at the volume's end. One that
// runs past the disc is cut there.
TEST_F(system_area_case, appended_partition_on_a_drive_of_unknown_length) {
  disc d = catalog_disc({header(0x91, 0xef, 1), section_entry(120, 0, 0)}, 200);
  d.set_descriptor(16, 1, 40);
  put32(d.sector(16) + 80, 120);  // the ISO's volume space ends at sector 120
  d.pattern(0, 200 * 2048 - d.entry_rba * 2048);
  disc::set_fat(d.sector(120), 320);  // a FAT of the partition's 320 blocks
  set_mbr_entry(d, 1, 0, 0x83, 0, 480);
  set_mbr_entry(d, 2, 0, 0xef, 480, 320);
  set_mbr_entry(d, 3, 0, 0x83, 700, 400);  // past the disc's end at block 800
  const std::vector<unsigned char> partition(d.sector(120), d.sector(200));
  for (bool told : {false, true}) {
    SCOPED_TRACE(told ? "the drive tells its length" : "the drive tells no length");
    host_test::add_drive('E', DRIVE_CDROM, d.write(dir + "drive.iso"));
    host_test::fail_file_size('E');
    if (told) host_test::set_disc_length('E', 200 * 2048);
    args = {"-p", "2", "-o", "T:part.img", "E:"};
    run_result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Partition 2: byte 245760, 163840 bytes");
    EXPECT_EQ(file_bytes(dir + "part.img"), partition);
    args = {"-e", "2", "-o", "T:efi.img", "E:"};
    r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_bytes(dir + "efi.img"), partition);
    args = {"-p3", "E:"};
    r = run(args);
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out,
              "Partition 3: byte 358400, 51200 bytes (cut at the end of the disc: 51200 of "
              "204800 bytes)\n");
  }
}

TEST_F(system_area_case, every_entry_to_numbered_files) {
  disc d = catalog_disc({header(0x90, 0, 1), section_entry(61, 0, 1), header(0x91, 0xef, 1),
                         section_entry(62, 0, 0)});
  d.pattern(0, 10 * 2048);
  for (const char* name : {"all1.img", "all2.img", "all3.img"}) std::remove((dir + name).c_str());
  run_result r = run_disc(d, {"-e", "all", "-o", "T:all"});
  // The UEFI image of entry 3 has no size: it is the worst.
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.out,
            "Entry 1: 2048 bytes saved in T:all1.img\n"
            "Entry 2: 512 bytes saved in T:all2.img\n");
  EXPECT_EQ(r.err, "ERROR: entry 3: its UEFI image has no size.\n");
  EXPECT_EQ(file_bytes(dir + "all1.img"), std::vector<unsigned char>(d.sector(60), d.sector(61)));
  EXPECT_EQ(file_bytes(dir + "all2.img"),
            std::vector<unsigned char>(d.sector(61), d.sector(61) + 512));
  struct stat st {};
  EXPECT_NE(stat((dir + "all3.img").c_str(), &st), 0);
  // Without -o the sizes; "ALL" in any case.
  put16(d.sector(19) + 160 + 6, 2);
  r = run_disc(d, {"-eALL"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Entry 1: 2048 bytes\nEntry 2: 512 bytes\nEntry 3: 1024 bytes\n");
  // A damaged catalog: the entries before the damage, then where it is.
  disc damaged = catalog_disc({header(0x91, 0, 2), section_entry(61, 0, 1)});
  r = run_disc(damaged, {"-e", "all", "-o", "T:all"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            "Entry 1: 2048 bytes saved in T:all1.img\n"
            "Entry 2: 512 bytes saved in T:all2.img\n");
  EXPECT_EQ(r.err,
            "ERROR: T:cat.iso has a damaged boot catalog: the walk stopped at entry 3, catalog "
            "offset 128: the catalog ends before its header's count of entries.\n");
}

// -e all ends with the highest status of its entries, wherever the entry
// stands; an image past the end of the file is cut there, or, wholly past
// it, not written.
TEST_F(system_area_case, every_entry_worst_status) {
  struct written {
    const char* name;
    std::uint32_t sector, bytes;  // where its bytes come from on the disc
  };
  struct worst_case {
    const char* what;
    std::vector<record> records;
    int status;
    std::string out, err;
    std::vector<written> files;
    std::vector<const char*> absent;
  };
  const std::string entry1 = "Entry 1: 2048 bytes saved in T:all1.img\n";
  std::vector<worst_case> cases = {
      {"a failing entry before a good one",
       {header(0x90, 0xef, 1), section_entry(62, 0, 0), header(0x91, 0, 1),
        section_entry(61, 0, 1)},
       6,
       entry1 + "Entry 3: 512 bytes saved in T:all3.img\n",
       "ERROR: entry 2: its UEFI image has no size.\n",
       {{"all1.img", 60, 2048}, {"all3.img", 61, 512}},
       {"all2.img"}},
      {"the highest status, not the last",
       {header(0x90, 0, 1), section_entry(119, 0, 8), header(0x91, 0xef, 1),
        section_entry(62, 0, 0)},
       7,
       entry1 + "Entry 2: 2048 bytes saved in T:all2.img (cut at the end of the disc: 2048 of 4096 "
                "bytes)\n",
       "ERROR: entry 3: its UEFI image has no size.\n",
       {{"all1.img", 60, 2048}, {"all2.img", 119, 2048}},
       {"all3.img"}},
      {"an image wholly past the end of the file",
       {header(0x91, 0, 2), section_entry(200, 0, 4), section_entry(61, 0, 1)},
       7,
       entry1 + "Entry 2: 0 bytes (cut at the end of the disc: 0 of 2048 bytes)\n"
                "Entry 3: 512 bytes saved in T:all3.img\n",
       "",
       {{"all1.img", 60, 2048}, {"all3.img", 61, 512}},
       {"all2.img"}},
  };
  for (const worst_case& c : cases) {
    SCOPED_TRACE(c.what);
    disc d = catalog_disc(c.records);
    d.pattern(0, 60 * 2048);
    for (const char* name : {"all1.img", "all2.img", "all3.img"}) std::remove((dir + name).c_str());
    run_result r = run_disc(d, {"-e", "all", "-o", "T:all"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    for (const written& f : c.files)
      EXPECT_EQ(file_bytes(dir + f.name),
                std::vector<unsigned char>(d.sector(f.sector), d.sector(f.sector) + f.bytes))
          << f.name;
    for (const char* name : c.absent) {
      struct stat st {};
      EXPECT_NE(stat((dir + name).c_str(), &st), 0) << name;
    }
  }
}

// The list's lines for a section entry's selection criteria and a media
// byte with more than the media type.
TEST_F(system_area_case, criteria_and_media_byte_lines) {
  record e = section_entry(61, 0x40);
  e[12] = 1;
  std::memcpy(&e[13], "VENDOR", 6);
  disc d = catalog_disc({header(0x91, 0, 1), e});
  run_result r = run_disc(d, {"-l"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("         61         2048\n"
                       "      media byte 40\n"
                       "      selection criteria 01: 56 45 4e 44 4f 52 00 00 00 00\n"
                       "                             00 00 00 00 00 00 00 00 00\n"),
            std::string::npos)
      << r.out;
}

// A partition in slot 3 alone is partition 3; with a GPT beside a
// non-protective MBR the GPT's rows take the prefix g, which -p takes.
TEST_F(system_area_case, numbers_by_slot_and_entry) {
  disc d = hybrid_disc();
  d.pattern(0, 60 * 2048);
  d.set_descriptor(16, 1, 40);
  set_mbr_entry(d, 3, 0x80, 0x17, 0, 480);
  run_result r = run_disc(d, {"-l"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n   3 yes             0          480          0        120 17\n"),
            std::string::npos)
      << r.out;
  r = run_disc(d, {"-p", "3"});
  EXPECT_EQ(r.out, "Partition 3: byte 0, 245760 bytes\n");
  r = run_disc(d, {"-p", "1"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "ERROR: T:cat.iso has no partition 1: it has 3.\n");
  set_gpt(d, 512, {{efi_system, 64, 127, u"EFI boot"}, {basic_data, 128, 130, u"x"}});
  r = run_disc(d, {"-l"});
  EXPECT_NE(
      r.out.find("\n  g1 -              64           64         16         16 EFI System EFI boot\n"
                 "  g2 -             128            3         32          - Basic data x\n"),
      std::string::npos)
      << r.out;
  const std::pair<const char*, const char*> picks[] = {
      {"3", "Partition 3: byte 0, 245760 bytes\n"},
      {"m3", "Partition 3: byte 0, 245760 bytes\n"},
      {"g2", "Partition g2: byte 65536, 1536 bytes\n"},
      {"G1", "Partition g1: byte 32768, 32768 bytes\n"}};
  for (const auto& [typed, line] : picks) {
    r = run_disc(d, {"-p", typed});
    EXPECT_EQ(r.out, line) << typed;
  }
  r = run_disc(d, {"-p", "2"});
  EXPECT_EQ(r.err, "ERROR: T:cat.iso has no partition 2: it has 3, g1, g2.\n");
  r = run_disc(d, {"-p", "x2"});
  EXPECT_EQ(r.err, "ERROR: invalid partition number: x2.\n");
}

// Logical partitions in an extended partition, numbered from 5 as fdisk
// does; a chain of EBRs that comes back on itself is read once.
TEST_F(system_area_case, logical_partitions) {
  disc d = hybrid_disc();
  d.set_descriptor(16, 1, 40);
  set_mbr_entry(d, 1, 0x80, 0x17, 0, 200);
  set_mbr_entry(d, 2, 0x00, 0x05, 200, 280);
  // EBRs at blocks 200 and 300: logical partitions at 202 (40 blocks) and
  // 304 (20 blocks).
  auto ebr = [&](std::uint32_t at, std::uint32_t own, std::uint32_t blocks, std::uint32_t next) {
    unsigned char* e = d.bytes.data() + std::size_t{at} * 512;
    e[446 + 4] = 0x83;
    put32(e + 446 + 8, own);
    put32(e + 446 + 12, blocks);
    if (next != 0) {
      e[462 + 4] = 0x05;
      put32(e + 462 + 8, next);
      put32(e + 462 + 12, 10);
    }
    e[510] = 0x55;
    e[511] = 0xAA;
  };
  ebr(200, 2, 40, 100);
  ebr(300, 4, 20, 0);
  for (std::size_t i = 304 * 512; i < 324 * 512; ++i) d.bytes[i] = static_cast<unsigned char>(i);
  run_result r = run_disc(d, {"-l"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(system_area_lines(r.out),
            "MBR partition table, 512-byte blocks\n"
            "   N Boot        Start       Blocks  ISO start  ISO count Type\n"
            "   1 yes             0          200          0         50 17\n"
            "   2 no            200          280         50         70 05\n"
            "   5 no            202           40          -         10 83\n"
            "   6 no            304           20         76          5 83\n");
  std::remove((dir + "part.img").c_str());
  r = run_disc(d, {"-p", "6", "-o", "T:part.img"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file_bytes(dir + "part.img"),
            std::vector<unsigned char>(d.bytes.begin() + 304 * 512, d.bytes.begin() + 324 * 512));
  // The second EBR leads back to the first.
  ebr(300, 4, 20, 0);
  unsigned char* back = d.bytes.data() + 300 * 512 + 462;
  back[4] = 0x05;
  put32(back + 8, 0);
  put32(back + 12, 10);
  r = run_disc(d, {"-l"});
  EXPECT_NE(system_area_lines(r.out).find(
                "   6 no            304           20         76          5 83\n"
                "      the chain of logical partitions loops; it is read once\n"),
            std::string::npos)
      << r.out;
}

// An image file cut short of its volume: -l says where it ends, marks what
// lies past it and does not end in success; an image whose last byte is
// the file's last, mid-sector, is read whole.
TEST_F(system_area_case, a_file_cut_short_of_its_volume) {
  disc d = catalog_disc({header(0x91, 0xef, 1), section_entry(61, 0, 0)}, 120);
  d.set_descriptor(16, 1, 40);
  d.set_directory(40, 40, {disc::dir_record("EFI.IMG;1", 61, 5000, false)});
  d.pattern(0, 3 * 2048);
  set_mbr_entry(d, 1, 0x00, 0xef, 61 * 4, 10);  // the image, as a partition of 5120 bytes
  d.bytes.resize(61 * 2048 + 5000);             // the file ends with the image's last byte
  run_result r = run_disc(d, {"-l"});
  EXPECT_EQ(r.status, 7);
  EXPECT_NE(r.out.find("\nThe file ends at byte 129928, before the volume's end at byte 245760\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("         61         5000\n      file /EFI.IMG (5000 bytes)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("   1 no            244           10         61          - ef\n"
                       "      file /EFI.IMG (5000 bytes)\n"
                       "      cut at the end of the disc: 5000 of 5120 bytes\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "ERROR: T:cat.iso: a boot image or partition is cut at the end of the disc.\n");
  // Cut within its catalog: -l says so; a plain run reports the read error.
  {
    disc cut = d;
    cut.bytes.resize(19 * 2048 + 100);
    r = run_disc(cut, {"-l"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err,
              "ERROR: T:cat.iso ends at byte 39012, before its boot catalog in sector 19.\n");
    r = run_disc(cut, {});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "Read error!\n");
  }
  // The image to its last byte, from the partial last sector.
  std::remove((dir + "efi.img").c_str());
  r = run_disc(d, {"-e", "2", "-o", "T:efi.img"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file_bytes(dir + "efi.img"),
            std::vector<unsigned char>(d.sector(61), d.sector(61) + 5000));
  r = run_disc(d, {"-p", "1", "-o", "T:part.img"});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(file_bytes(dir + "part.img"),
            std::vector<unsigned char>(d.sector(61), d.sector(61) + 5000));
  // Cut within the image: its bytes there are, said so, not a success.
  d.bytes.resize(61 * 2048 + 3000);
  std::remove((dir + "efi.img").c_str());
  r = run_disc(d, {"-e", "2", "-o", "T:efi.img"});
  EXPECT_EQ(r.status, 7);
  EXPECT_NE(
      r.out.find("Image Size:\t3000 bytes (cut at the end of the disc: 3000 of 5000 bytes)\n"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(r.err,
            "ERROR: T:cat.iso cuts the boot image at the end of the disc: 3000 of 5000 bytes.\n");
  EXPECT_EQ(file_bytes(dir + "efi.img"),
            std::vector<unsigned char>(d.sector(61), d.sector(61) + 3000));
}

// A file whose volume is whole but whose GPT's backup header lies past its
// end (a hybrid MBR's partitions do not reach it): the list's last line
// names the GPT, not the volume.
TEST_F(system_area_case, a_file_cut_short_of_its_gpt) {
  disc d = catalog_disc({});
  d.set_descriptor(16, 1, 40);  // the volume: 120 sectors
  set_mbr_entry(d, 1, 0x00, 0xee, 1, 63);
  set_gpt(d, 512, {{basic_data, 64, 127, u"data"}});
  unsigned char* h = d.bytes.data() + 512;
  put64(h + 32, 120 * 4 + 9);  // the backup header, 10 blocks past the volume
  seal_gpt_header(h);
  d.bytes.resize(120 * 2048 + 1024);
  run_result r = run_disc(d, {"-l"});
  EXPECT_EQ(r.status, 7);
  EXPECT_NE(r.out.find("\nThe file ends at byte 246784, before the GPT's end at byte 250880\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("cut at the end of the disc"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "ERROR: T:cat.iso ends before its GPT does.\n");
  // Cut before the volume's end as well: the volume is named.
  d.bytes.resize(100 * 2048);
  r = run_disc(d, {"-l"});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "ERROR: T:cat.iso ends before its volume does.\n");
}

}  // namespace
}  // namespace tarbok_test
