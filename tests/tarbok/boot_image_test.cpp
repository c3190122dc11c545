// Sizing of the boot image by media type, and its extraction.
#include "tarbok_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarbok_test {
namespace {

class boot_image : public tarbok_case {
 protected:
  void SetUp() override {
    tarbok_case::SetUp();
    std::remove(out_path().c_str());
  }
  // The disc as drive E, so that reads can be made to fail and counted.
  void insert(const disc& d) { host_test::add_drive('E', DRIVE_CDROM, d.write(dir + "image.iso")); }
  run_result run_with(std::vector<std::string> extra) {
    args = extra;
    args.push_back("E:");
    return run(args);
  }
  std::string out_path() const { return dir + "boot.img"; }
  // The size line; with whole, that of an image the disc's end cuts to bytes.
  static std::string size_line(unsigned long long bytes, unsigned long long whole = 0) {
    std::string note = whole == 0 ? ""
                                  : " (cut at the end of the disc: " + std::to_string(bytes) +
                                        " of " + std::to_string(whole) + " bytes)";
    return "Image Size:\t" + std::to_string(bytes) + " bytes" + note + "\n";
  }
  static bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }
  // A disc whose default entry has this media and sector count, with a
  // patterned image of 730 sectors (a 1.44 MB floppy and more) whose boot
  // sector gives 512-byte sectors and bpb_total of them.
  static disc patterned_disc(unsigned char media, std::uint16_t count, std::uint32_t bpb_total) {
    disc d(20 + 730);
    boot_entry e;
    e.media = media;
    e.count = count;
    d.set_entry(e);
    d.pattern(0, 730 * 2048);
    disc::set_bpb(d.image(), 512, bpb_total, 0);
    return d;
  }
  std::vector<std::string> args;
};

// An emulated image: media byte and the first image sector's fields.
struct sizing_case {
  const char* what;
  unsigned char media;
  std::uint16_t count;  // catalog sector count
  std::uint32_t bytes_per_sector, total16, total32;
  bool strip;
  unsigned long long size;
  unsigned long long whole = 0;  // the image's bytes when cut at the disc's end; 0: not cut
};

// The bytes of the sizing discs after the image's start.
constexpr unsigned long long sizing_room = (1500ull - 20) * 2048;

TEST_F(boot_image, sizing_by_media_type) {
  const sizing_case cases[] = {
      {"no emulation, 4 sectors", 0, 4, 512, 2880, 0, false, 2048},
      {"no emulation, 1 sector", 0, 1, 0, 0, 0, false, 512},
      {"no emulation, 0 sectors", 0, 0, 0, 0, 0, false, 0},
      {"no emulation, high bits", 0x40, 300, 0, 0, 0, false, 153600},
      {"1.2 MB, 16-bit total", 1, 1, 512, 2400, 0, false, 1228800},
      {"1.44 MB, 16-bit total", 2, 1, 512, 2880, 999, false, 1474560},
      {"2.88 MB, 32-bit total", 3, 1, 512, 0, 5760, false, 2949120},
      {"-d changes no floppy", 2, 1, 1024, 1440, 0, true, 1474560},
      {"floppy BPB trusted over the media", 2, 1, 2048, 100, 0, false, 204800},
      {"1.2 MB, boot code only", 1, 1, 0, 0, 0, false, 1228800},
      {"1.44 MB, boot code only", 2, 1, 0, 0, 0, false, 1474560},
      {"2.88 MB, boot code only", 3, 1, 0, 0, 0, false, 2949120},
      {"1.44 MB, odd sector size", 2, 1, 513, 2880, 0, false, 1474560},
      {"1.44 MB, both totals 0", 2, 1, 512, 0, 0, false, 1474560},
      {"media 5 takes a plausible BPB", 5, 1, 512, 100, 0, false, 51200},
      {"media 5 with a BPB past the disc: the count", 5, 3, 512, 6000, 0, false, 1536},
      {"media 15 without a BPB: the count", 0x0f, 2, 0, 0, 0, false, 1024},
      {"media 7 with an odd sector size: the count", 7, 1, 100, 3, 0, false, 512},
      {"media 6 with 49,152-byte sectors: the count", 6, 4, 49152, 0, 32768, false, 2048},
      {"past 2 GiB", 3, 1, 1024, 0, 0x300000, false, sizing_room, 3221225472ull},
      {"past 4 GiB", 2, 1, 4096, 0, 0x100000, false, sizing_room, 4294967296ull},
      {"past 4 GiB, media 9: the count", 9, 1, 0xffff, 0, 0xffffffffu, false, 512},
  };
  for (const sizing_case& c : cases) {
    SCOPED_TRACE(c.what);
    disc d(1500);
    boot_entry e;
    e.media = c.media;
    e.count = c.count;
    d.set_entry(e);
    disc::set_bpb(d.image(), c.bytes_per_sector, c.total16, c.total32);
    insert(d);
    run_result r = run_with(c.strip ? std::vector<std::string>{"-d"} : std::vector<std::string>{});
    std::string line = size_line(c.size, c.whole);
    if (c.whole != 0) {
      // Cut at the end of the disc: said on the size line, and not a success.
      EXPECT_EQ(r.status, 7);
      EXPECT_EQ(r.err, "ERROR: E: cuts the boot image at the end of the disc: " +
                           std::to_string(c.size) + " of " + std::to_string(c.whole) + " bytes.\n");
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(ends_with(r.out, line)) << r.out;
  }
}

struct disk_case {
  std::uint32_t start, sectors;
  bool strip;
  unsigned long long size;
};

TEST_F(boot_image, hard_disk_sizing) {
  const disk_case cases[] = {
      {64, 8192, false, (64 + 8192) * 512ull},  // MBR to the end of the partition
      {1, 0, false, 512},
      {0xffffffffu, 0xffffffffu, false, 0x1fffffffeull * 512},
      {64, 8192, true, 20 * 1024},  // the partition's own boot sector
      {63, 8192, true, 20 * 1024},
      {65, 8192, true, 20 * 1024},
  };
  for (const disk_case& c : cases) {
    SCOPED_TRACE(c.start);
    disc d(2100);
    boot_entry e;
    e.media = 4;
    d.set_entry(e);
    put32(d.image(454), c.start);
    put32(d.image(458), c.sectors);
    if (c.start < 100) disc::set_bpb(d.image(c.start * 512), 1024, 20, 0);
    insert(d);
    run_result r = run_with(c.strip ? std::vector<std::string>{"-d"} : std::vector<std::string>{});
    // An image that runs past the disc is cut at its end, and said to be.
    const unsigned long long room = (2100ull - 20) * 2048;
    if (c.size > room) {
      EXPECT_EQ(r.status, 7) << r.err;
      EXPECT_TRUE(ends_with(r.out, size_line(room, c.size))) << r.out;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(ends_with(r.out, size_line(c.size))) << r.out;
    }
    // The report shows the load RBA, wherever the copy starts.
    EXPECT_NE(r.out.find("Image Sector:\t14\n"), std::string::npos);
  }
}

// The copy under -d holds exactly the partition, whatever its start.
TEST_F(boot_image, strip_mbr_writes_the_partition_alone) {
  for (std::uint32_t start : {64u, 63u}) {
    SCOPED_TRACE(start);
    disc d(80);
    boot_entry e;
    e.media = 4;
    d.set_entry(e);
    d.pattern(0, 60 * 2048);
    put32(d.image(454), start);
    put32(d.image(458), 40);
    disc::set_bpb(d.image(start * 512), 512, 40, 0);
    insert(d);
    run_result r = run_with({"-d", "-o", "T:boot.img"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(
        ends_with(r.out, size_line(20480) + "\nThe output image has been saved in: T:boot.img\n"));
    std::vector<unsigned char> want(d.image(start * 512), d.image(start * 512 + 20480));
    EXPECT_EQ(file_bytes(out_path()), want);
  }
}

struct chunk_case {
  const char* what;
  unsigned char media;
  std::uint16_t count;
  std::uint32_t bpb_total;
  std::uint32_t size;
  unsigned copy_reads;
};

TEST_F(boot_image, copy_in_chunks) {
  const chunk_case cases[] = {
      {"1.44 MB floppy: 22 x 32 + 16", 2, 1, 2880, 1474560, 23},
      {"one 512-byte sector", 0, 1, 0, 512, 1},
      {"four sectors, one read", 0, 4, 0, 2048, 1},
      {"2560 bytes: whole sector, then the rest", 0, 5, 0, 2560, 2},
      {"153,600 bytes: 32 + 32 + 11", 0, 300, 0, 153600, 3},
      {"68,096 bytes: 32 + 1 + 1", 5, 1, 133, 68096, 3},
      {"size 0: one read, empty file", 0, 0, 0, 0, 1},
  };
  for (const chunk_case& c : cases) {
    SCOPED_TRACE(c.what);
    disc d = patterned_disc(c.media, c.count, c.bpb_total);
    insert(d);
    host_test::clear_device_counts();
    run_result r = run_with({"-oT:boot.img"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(
        ends_with(r.out, size_line(c.size) + "\nThe output image has been saved in: T:boot.img\n"));
    std::vector<unsigned char> want(d.image(), d.image(c.size));
    EXPECT_EQ(file_bytes(out_path()), want);
    unsigned sizing_reads = c.media == 0 ? 0 : 1;
    host_test::device_counts counts = host_test::device_counts_now();
    EXPECT_EQ(counts.reads, 2 + sizing_reads + c.copy_reads);
    // Chunks follow each other: only the boot record, the catalog and, after
    // a sizing read, the image start need seeks.
    EXPECT_EQ(counts.seeks, 2 + sizing_reads);
  }
}

struct failure_case {
  const char* what;
  unsigned char media;
  std::uint16_t count;
  std::uint32_t failing;  // sector whose read fails
  bool strip;
  bool output;
  const char* err;
  bool size_line_printed;
  std::size_t bytes_written;  // -1: no output file
};

TEST_F(boot_image, read_failures_at_each_step) {
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  const failure_case cases[] = {
      {"boot record", 0, 4, 17, false, true, "Read error!\n", false, none},
      {"catalog", 0, 4, 19, false, true, "Read error!\n", false, none},
      {"first image sector", 2, 4, 20, false, true, "Read error!\n", false, none},
      {"partition sector under -d", 4, 4, 36, true, true, "Read error!\n", false, none},
      {"first copy read", 0, 4, 20, false, true, "Read error!", true, none},
      {"the one read of a size of 0", 0, 0, 20, false, true, "Read error!", true, none},
      {"size 0 reads one sector only", 0, 0, 21, false, true, "", true, 0},
      {"2048 bytes read one sector only", 0, 4, 21, false, true, "", true, 2048},
      // A failed copy leaves no file behind.
      {"second chunk of a floppy", 2, 4, 20 + 40, false, true, "Read error!", true, none},
      {"without -o nothing is copied", 2, 4, 20 + 40, false, false, "", true, none},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(out_path().c_str());
    disc d = patterned_disc(c.media, c.count, 2880);
    put32(d.image(454), 64);
    insert(d);
    host_test::fail_sectors('E', c.failing, 1);
    std::vector<std::string> extra;
    if (c.strip) extra.push_back("-d");
    if (c.output) extra.push_back("-oT:boot.img");
    run_result r = run_with(extra);
    EXPECT_EQ(r.status, c.err[0] ? 5 : 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("Image Size:") != std::string::npos, c.size_line_printed);
    EXPECT_EQ(r.out.find("saved in") != std::string::npos, c.output && !c.err[0]);
    struct stat st {};
    bool exists = stat(out_path().c_str(), &st) == 0;
    EXPECT_EQ(exists, c.bytes_written != none);
    if (exists) {
      EXPECT_EQ(static_cast<std::size_t>(st.st_size), c.bytes_written);
    }
  }
}

TEST_F(boot_image, image_past_the_end_of_the_source) {
  disc d(20 + 100);
  boot_entry e;
  e.media = 2;
  d.set_entry(e);
  disc::set_bpb(d.image(), 4096, 0, 0x100000);  // 4 GiB
  insert(d);
  // The bytes there are are written, and the run says the image is cut.
  run_result r = run_with({"-oT:boot.img"});
  EXPECT_EQ(r.status, 7);
  EXPECT_NE(r.out.find("\nImage Size:\t204800 bytes (cut at the end of the disc: 204800 of "
                       "4294967296 bytes)\n\nThe output image has been saved in: T:boot.img\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err,
            "ERROR: E: cuts the boot image at the end of the disc: 204800 of 4294967296 bytes.\n");
  EXPECT_EQ(file_bytes(out_path()), std::vector<unsigned char>(d.image(), d.image(204800)));
  // An image wholly past the end: no bytes, no file.
  std::remove(out_path().c_str());
  boot_entry past;
  past.rba = 500;
  d.set_entry(past);
  insert(d);
  r = run_with({"-oT:boot.img"});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "ERROR: E: cuts the boot image at the end of the disc: 0 of 2048 bytes.\n");
  struct stat st {};
  EXPECT_NE(stat(out_path().c_str(), &st), 0);
}

TEST_F(boot_image, short_write) {
  disc d;
  d.set_entry(boot_entry{});
  insert(d);
  host_test::limit_writes({100});
  run_result r = run_with({"-oT:boot.img"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "Write error!");
  struct stat st {};
  EXPECT_NE(stat(out_path().c_str(), &st), 0);  // no partial file left
}

TEST_F(boot_image, output_file_is_emptied_and_not_executable) {
  std::ofstream(out_path(), std::ios::binary) << std::string(10000, 'x');
  disc d;
  d.set_entry(boot_entry{});
  d.pattern(0, 2048);
  insert(d);
  run_result r = run_with({"-o", "T:boot.img"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(file_bytes(out_path()), std::vector<unsigned char>(d.image(), d.image(2048)));
  std::remove(out_path().c_str());
  r = run_with({"-o", "T:boot.img"});
  struct stat st {};
  ASSERT_EQ(stat(out_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
  EXPECT_NE(st.st_mode & 0200, 0u);
}

TEST_F(boot_image, output_that_cannot_be_created) {
  disc d;
  d.set_entry(boot_entry{});
  insert(d);
  run_result r = run_with({"-o", "T:no-such-folder/boot.img"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "ERROR: Cannot create T:no-such-folder/boot.img.\n");
  EXPECT_TRUE(ends_with(r.out, "Image Sector:\t14\n" + size_line(2048)));
}

// The output may not be the source, under its own name or another one.
TEST_F(boot_image, output_that_is_the_source) {
  disc d;
  d.set_entry(boot_entry{});
  d.pattern(0, 2048);
  std::string host_iso = d.write(dir + "self.iso");
  std::string link = dir + "self-link.iso";
  std::remove(link.c_str());
  ASSERT_EQ(::link(host_iso.c_str(), link.c_str()), 0);
  for (const char* out : {"T:self.iso", "T:./self.iso", "T:self-link.iso"}) {
    SCOPED_TRACE(out);
    args = {"-o", out, "T:self.iso"};
    run_result r = run(args);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, std::string("ERROR: Cannot create ") + out + ".\n");
    EXPECT_EQ(file_bytes(host_iso), d.bytes);
  }
  // A different file of the same content is no obstacle.
  d.write(dir + "other.iso");
  args = {"-o", "T:other.iso", "T:self.iso"};
  EXPECT_EQ(run(args).status, 0);
  EXPECT_EQ(file_bytes(dir + "other.iso").size(), 2048u);
}

// An existing output on its own drive, with the identity that drive's files report.
struct identity_case {
  char letter;
  DWORD volume_serial;
  std::uint64_t file_index;
  bool refused;
};

// The output is the source only when both its volume serial number and its
// file index (both halves) are the source's.
TEST_F(boot_image, output_is_the_source_by_volume_serial_and_file_index) {
  disc d;
  d.set_entry(boot_entry{});
  d.pattern(0, 2048);
  std::string source = d.write(dir + "source.iso");
  host_test::add_drive('S', DRIVE_FIXED, "", dir);
  host_test::set_file_identity('S', 0x1111, 7);
  const identity_case cases[] = {
      {'U', 0x2222, 7, false},                           // another volume, the same index
      {'V', 0x1111, 8, false},                           // the same volume, another file
      {'W', 0x1111, 7 | std::uint64_t{1} << 32, false},  // the index differs in its high half
      {'X', 0x1111, 7, true},                            // the source itself
  };
  const std::vector<unsigned char> old_content(100, 0xEE);
  for (const identity_case& c : cases) {
    SCOPED_TRACE(c.letter);
    std::string folder = dir + "out-" + c.letter;
    std::filesystem::create_directory(folder);
    test_support::write_file(folder + "/boot.img", old_content);
    host_test::add_drive(c.letter, DRIVE_FIXED, "", folder);
    host_test::set_file_identity(c.letter, c.volume_serial, c.file_index);
    const std::string out = std::string(1, c.letter) + ":boot.img";
    args = {"-o", out, "S:source.iso"};
    run_result r = run(args);
    if (c.refused) {
      EXPECT_EQ(r.status, 4);
      EXPECT_EQ(r.err, "ERROR: Cannot create " + out + ".\n");
      EXPECT_EQ(file_bytes(folder + "/boot.img"), old_content);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(file_bytes(folder + "/boot.img"),
                std::vector<unsigned char>(d.image(), d.image(2048)));
    }
    EXPECT_EQ(file_bytes(source), d.bytes);
  }
}

}  // namespace
}  // namespace tarbok_test
