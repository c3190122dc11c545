// drevik -c: the disc's sums, each file's sums, resumed files and the
// checksum files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/crc32.h"
#include "imager/checksums.h"
#include "imager/command_line.h"
#include "imager/console/console.h"
#include "imager/rescue.h"
#include "imager/run_state.h"
#include "platform/host/test_crypt.h"
#include "platform/host/test_device_control.h"
#include "platform/host/test_drives.h"
#include "platform/host/test_keyboard.h"
#include "test_disc.h"

namespace {

using test_disc::command_line;

TEST(crc32, standard_check_values_in_one_call_or_many) {
  const unsigned char check[] = "123456789";
  EXPECT_EQ(crc32_update(0, check, 0), 0u);
  EXPECT_EQ(crc32_update(0, check, 9), 0xcbf43926u);
  // 0..255 repeated over 1000 bytes, whole and cut at every place and in
  // pieces that miss the eight-byte steps.
  unsigned char bytes[1000];
  for (int i = 0; i < 1000; ++i) bytes[i] = static_cast<unsigned char>(i);
  const std::uint32_t whole = 0x74e3fb41u;  // zlib.crc32(bytes(i % 256 for i in range(1000)))
  EXPECT_EQ(crc32_update(0, bytes, 1000), whole);
  for (std::size_t cut = 0; cut <= 1000; cut += 37)
    EXPECT_EQ(crc32_update(crc32_update(0, bytes, cut), bytes + cut, 1000 - cut), whole) << cut;
}

class checksums : public test_disc::disc_test {
 protected:
  void SetUp() override {
    disc_test::SetUp();
    host_test::reset_keyboard();
  }
  void TearDown() override {
    host_test::remove_crypt_provider(false);
    host_test::reset_keyboard();
    disc_test::TearDown();
  }
  // Runs drevik; out and err receive the standard streams.
  int run(std::vector<std::string> args) {
    test_support::run_result r = test_disc::run_drevik(std::move(args));
    out = r.out;
    err = r.err;
    return r.status;
  }
  std::string text_of(const std::string& name) { return test_support::file_text(folder_ / name); }
  // The end of standard output: the three sums.
  std::string sums_printed() {
    std::size_t at = out.find("CRC32: ");
    return at == std::string::npos ? "" : out.substr(at);
  }
  // A sparse disc of the given size whose first 17 and last 40 sectors are
  // patterned, so that a sector hashed twice or missed changes every sum.
  std::string sparse_disc(std::uint32_t sectors) {
    test_disc::descriptor d;
    d.space_size = sectors;
    std::string disc = write_file("disc.iso", test_disc::image_with(d, 17));
    std::filesystem::resize_file(disc, std::uint64_t{sectors} * 2048);
    std::vector<unsigned char> tail = test_disc::patterned(40);
    std::fstream f(disc, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>((std::uint64_t{sectors} - 40) * 2048));
    f.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    return disc;
  }

  std::string out, err;
};

// A disc of 40 patterned sectors and its sums: sha1sum, md5sum and
// zlib.crc32 of its bytes.
std::vector<unsigned char> small_disc() {
  test_disc::descriptor d;
  d.space_size = 40;
  return test_disc::image_with(d, 40);
}
const char small_crc[] = "e96c2069";
const char small_md5[] = "93013981ad29900609b8b9a8f8f42919";
const char small_sha1[] = "591047795b9a778df239248b5c3c1d17e6af80cb";

std::string sums_lines(const char* crc, const char* md5, const char* sha1) {
  return std::string("CRC32: ") + crc + "\nMD5: " + md5 + "\nSHA-1: " + sha1 + "\n";
}

class checksum_option : public test_disc::run_state_test {};

TEST_F(checksum_option, c_in_either_case_and_with_any_tail) {
  for (const char* arg : {"-c", "/C", "-checksums"}) {
    command_line cl({"e", arg});
    scan_arguments(cl.argc(), cl.argv());
    EXPECT_TRUE(make_checksums) << arg;
    EXPECT_FALSE(split_mode);
  }
  command_line plain({"e", "-s", "-a"});
  scan_arguments(plain.argc(), plain.argv());
  EXPECT_FALSE(make_checksums);
}

TEST_F(checksums, small_disc_gives_its_sums_after_the_size_line) {
  insert_disc('E', small_disc());
  EXPECT_EQ(run({"e", "-c"}), status_done);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "Writing \"TESTDISC.ISO\"; size: 81,920\n" +
                     sums_lines(small_crc, small_md5, small_sha1));
  EXPECT_EQ(text_of("TESTDISC.ISO"), text_of("disc-E.iso"));
}

// The small disc with byte 0 of sector 30 set to 222 has a CRC-32 below
// 0x10000000 (zlib.crc32, md5sum and sha1sum of it): its leading zeros stay.
TEST_F(checksums, crc32_below_0x10000000_keeps_its_leading_zeros) {
  std::vector<unsigned char> disc = small_disc();
  disc[30 * 2048] = 222;
  insert_disc('E', disc);
  EXPECT_EQ(run({"e", "-c"}), status_done);
  EXPECT_EQ(sums_printed(), sums_lines("00e01056", "6fbaa435fcca39c74c32182739b71a57",
                                       "7f215c67f1259ba84b3bcfd3c585c61583d5e1cb"));
}

TEST_F(checksums, checksum_files_sit_beside_the_image_and_name_it_without_its_folder) {
  insert_disc('E', small_disc());
  std::filesystem::create_directory(folder_ / "sub");
  struct naming_case {
    std::vector<std::string> args;
    const char* sum_file;  // without .md5 or .sha1
    const char* listed;
  };
  const naming_case cases[] = {
      {{"e", "-c"}, "TESTDISC.ISO", "TESTDISC.ISO"},
      {{"e", "-c", "sub\\copy.iso"}, "sub/copy.iso", "copy.iso"},
      {{"e", "-c", "sub/copy2.iso"}, "sub/copy2.iso", "copy2.iso"},
      {{"e", "-c", "C:drive.iso"}, "drive.iso", "drive.iso"},
      // One piece holds the whole small disc; the files drop the letter.
      {{"e", "-c", "-s"}, "TESTDISC.I", "TESTDISC.IA"},
      // The image file is made without the name's trailing dots and spaces.
      {{"e", "-c", "dot. ."}, "dot", "dot"},
      // Names in the ANSI code page (Windows-1252) are listed in UTF-8.
      {{"e", "-c", "caf\xE9.iso"}, "caf\xE9.iso", "caf\xC3\xA9.iso"},
      {{"e", "-c", "sub\\x\x80y\x9F.iso"}, "sub/x\x80y\x9F.iso", "x\xE2\x82\xACy\xC5\xB8.iso"},
      {{"e", "-c", "-s", "\xC4\xFF"},
       "\xC4\xFF",
       "\xC3\x84\xC3\xBF"
       "A"},
  };
  for (const naming_case& c : cases) {
    SCOPED_TRACE(c.sum_file);
    EXPECT_EQ(run(c.args), status_done);
    EXPECT_EQ(sums_printed(), sums_lines(small_crc, small_md5, small_sha1));
    EXPECT_EQ(text_of(std::string(c.sum_file) + ".md5"),
              std::string(small_md5) + " *" + c.listed + "\n");
    EXPECT_EQ(text_of(std::string(c.sum_file) + ".sha1"),
              std::string(small_sha1) + " *" + c.listed + "\n");
  }
}

TEST_F(checksums, failures_have_their_message_and_status) {
  insert_disc('E', small_disc());
  // A folder where a checksum file belongs: the run fails before the copy,
  // and leaves no checksum file behind.
  for (const char* sum_file : {"TESTDISC.ISO.md5", "TESTDISC.ISO.sha1"}) {
    SCOPED_TRACE(sum_file);
    std::filesystem::create_directory(folder_ / sum_file);
    host_test::clear_device_counts();
    EXPECT_EQ(run({"e", "-c"}), status_cannot_write);
    EXPECT_EQ(err, std::string("ERROR: \"") + sum_file + "\" could not be created.\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(host_test::device_counts_now().reads, 1u);  // sector 16 alone
    EXPECT_FALSE(std::filesystem::exists(folder_ / "TESTDISC.ISO"));
    for (const char* other : {"TESTDISC.ISO.md5", "TESTDISC.ISO.sha1"}) {
      if (std::strcmp(other, sum_file) != 0) {
        EXPECT_FALSE(std::filesystem::exists(folder_ / other));
      }
    }
    std::filesystem::remove(folder_ / sum_file);
  }

  // A checksum file whose line cannot be written whole: status 4, and the
  // part written does not stay; after a failed .md5 no .sha1 is begun.
  for (const char* sum_file : {"TESTDISC.ISO.md5", "TESTDISC.ISO.sha1"}) {
    SCOPED_TRACE(sum_file);
    bool sha1 = std::strcmp(sum_file, "TESTDISC.ISO.sha1") == 0;
    std::vector<DWORD> writes = {0x10000, 0x10000};  // the image's two chunks, whole
    if (sha1) writes.push_back(0x10000);             // the .md5's line, whole
    writes.push_back(10);                            // 10 bytes of the line
    host_test::limit_writes(writes);
    EXPECT_EQ(run({"e", "-c"}), status_cannot_write);
    EXPECT_EQ(err, std::string("ERROR: \"") + sum_file + "\" could not be created.\n");
    EXPECT_EQ(text_of("TESTDISC.ISO"), text_of("disc-E.iso"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / sum_file));
    EXPECT_EQ(std::filesystem::exists(folder_ / "TESTDISC.ISO.md5"), sha1);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "TESTDISC.ISO.sha1"));
    for (const char* name : {"TESTDISC.ISO", "TESTDISC.ISO.md5"})
      std::filesystem::remove(folder_ / name);
  }

  // No hash provider: nothing is written.
  host_test::remove_crypt_provider(true);
  EXPECT_EQ(run({"e", "-c", "other.iso"}), status_no_memory);
  EXPECT_EQ(err, "ERROR: The system cannot compute MD5 and SHA-1.\n");
  EXPECT_EQ(out, "");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "other.iso"));
}

TEST_F(checksums, names_leave_room_for_the_sha1_suffix) {
  insert_disc('E', small_disc());
  // The checksum files' names must fit 255 characters in their last part,
  // and the whole path its buffer.
  for (const char* split : {"-c", "-s"}) {
    SCOPED_TRACE(split);
    auto fits = test_disc::settle({"e", "-c", split, std::string(250, 'n')});
    EXPECT_EQ(fits.status, std::nullopt);
    EXPECT_EQ(fits.err, "");
    auto too_long = test_disc::settle({"e", "-c", split, std::string(251, 'n')});
    EXPECT_EQ(too_long.status, status_cannot_write);
    EXPECT_EQ(too_long.err, "ERROR: Image name is longer than 250 characters.\n");
    // Past the whole name's limit too: still the limit that the name must meet.
    auto much_too_long = test_disc::settle({"e", "-c", split, std::string(255, 'n')});
    EXPECT_EQ(much_too_long.status, status_cannot_write);
    EXPECT_EQ(much_too_long.err, too_long.err);
    auto in_folder = test_disc::settle({"e", "-c", split, "d\\" + std::string(250, 'n')});
    EXPECT_EQ(in_folder.status, std::nullopt);
    auto part_too_long = test_disc::settle({"e", "-c", split, "d\\" + std::string(251, 'n')});
    EXPECT_EQ(part_too_long.status, status_cannot_write);
    EXPECT_EQ(part_too_long.err,
              "ERROR: The last part of the image name is longer than 250 characters.\n");
    auto path_too_long =
        test_disc::settle({"e", "-c", split, std::string(10, 'd') + "\\" + std::string(245, 'n')});
    EXPECT_EQ(path_too_long.status, status_cannot_write);
    EXPECT_EQ(path_too_long.err, "ERROR: Image name is longer than 254 characters.\n");
  }
}

// A resumed file's kept part is read from the disc, so the sums are the
// disc's and a kept sector that differs is written again: the sums of the
// 100-sector disc (sha1sum, md5sum and zlib.crc32 of the finished file).
const char resumed_crc[] = "c16bf021";
const char resumed_md5[] = "66b95a433e6d61cda36fac274a956ea9";
const char resumed_sha1[] = "7a7d5e5d6348db9554408350c64b3b00dae87c20";

// A disc of 100 patterned sectors with its descriptor.
std::vector<unsigned char> hundred_sectors(std::uint32_t sectors = 100) {
  test_disc::descriptor d;
  d.space_size = 100;
  return test_disc::image_with(d, sectors);
}

// The bytes with sector 5 spoilt.
std::vector<unsigned char> spoilt(std::vector<unsigned char> bytes) {
  std::fill_n(bytes.begin() + 5 * 2048, 2048, 0xEE);
  return bytes;
}

TEST_F(checksums, resumed_file_gives_the_sums_of_the_whole_file) {
  std::vector<unsigned char> disc = hundred_sectors();
  insert_disc('E', disc);
  std::vector<unsigned char> expected = disc;
  struct resume_case {
    std::uint32_t existing;  // sectors in the file before the run
    std::uint32_t reads;     // disc reads after sector 16's
  };
  const resume_case cases[] = {
      // Sectors 0 to 37 kept, of which 6 to 37 are compared with the disc
      // (sector 16 among them); the kept part read from the disc (chunks of
      // 32 and 6), then 38 to 99: chunks of 32 and 30.
      {70, 5},
      // Longer than the image: 0 to 67 kept, sector 16 and 36 to 67 compared,
      // the kept part read (32, 32 and 4), the image's last 32 read, the file cut.
      {140, 6},
  };
  for (const resume_case& c : cases) {
    SCOPED_TRACE(c.existing);
    write_file("TESTDISC.ISO", spoilt(hundred_sectors(c.existing)));
    host_test::type_key_when_asked('r');
    host_test::clear_device_counts();
    EXPECT_EQ(run({"e", "-c"}), status_done);
    EXPECT_EQ(host_test::device_counts_now().reads, 1 + c.reads);
    EXPECT_TRUE(text_of("TESTDISC.ISO") == std::string(expected.begin(), expected.end()));
    EXPECT_NE(out.find("1 kept sector differed from the disc and was written again.\n"),
              std::string::npos);
    EXPECT_EQ(sums_printed(), sums_lines(resumed_crc, resumed_md5, resumed_sha1));
    EXPECT_EQ(text_of("TESTDISC.ISO.md5"), std::string(resumed_md5) + " *TESTDISC.ISO\n");
    EXPECT_EQ(text_of("TESTDISC.ISO.sha1"), std::string(resumed_sha1) + " *TESTDISC.ISO\n");
  }
}

// A resumed rescue reads the sectors its map calls finished from the disc:
// a kept sector damaged in the file since is written again and the sums are
// the disc's. One that no longer reads keeps the file's bytes.
TEST_F(checksums, resumed_rescue_reads_its_finished_sectors_from_the_disc) {
  std::vector<unsigned char> disc = hundred_sectors();
  struct rescue_case {
    bool sector_5_reads;  // on the resume
  };
  for (const rescue_case c : {rescue_case{true}, rescue_case{false}}) {
    SCOPED_TRACE(c.sector_5_reads);
    for (const char* name : {"TESTDISC.ISO", "TESTDISC.ISO.map", "TESTDISC.ISO.md5"})
      std::filesystem::remove(folder_ / name);
    insert_disc('E', disc);
    host_test::fail_sectors('E', 50, 10);
    EXPECT_EQ(run({"e", "-r"}), status_damaged) << err;
    // Sector 5, finished in the map, damaged in the file since.
    std::vector<unsigned char> file = test_support::file_bytes(folder_ / "TESTDISC.ISO");
    write_file("TESTDISC.ISO", spoilt(file));
    insert_disc('E', disc);
    if (!c.sector_5_reads) host_test::fail_sectors('E', 5, 1);
    EXPECT_EQ(run({"e", "-r1", "-c", "-k"}), status_done) << err << out;
    std::vector<unsigned char> expected = c.sector_5_reads ? disc : spoilt(disc);
    EXPECT_TRUE(test_support::file_bytes(folder_ / "TESTDISC.ISO") == expected);
    EXPECT_EQ(out.find("kept sector differed") != std::string::npos, c.sector_5_reads) << out;
    if (c.sector_5_reads) {
      EXPECT_NE(out.find("1 kept sector differed from the disc and was written again.\n"),
                std::string::npos)
          << out;
      EXPECT_EQ(sums_printed(), sums_lines(resumed_crc, resumed_md5, resumed_sha1));
      EXPECT_EQ(text_of("TESTDISC.ISO.sha1"), std::string(resumed_sha1) + " *TESTDISC.ISO\n");
    } else {
      EXPECT_NE(sums_printed(), sums_lines(resumed_crc, resumed_md5, resumed_sha1));
    }
    rescue_mode = false;
  }
}

// A finished sector written again that cannot be written asks the
// write-error question once: ESC there ends the run, and the key typed
// after it is never asked for.
TEST_F(checksums, esc_at_a_failed_rewrite_of_a_finished_sector_ends_the_run) {
  std::vector<unsigned char> disc = hundred_sectors();
  for (const char* name : {"TESTDISC.ISO", "TESTDISC.ISO.map", "TESTDISC.ISO.md5"})
    std::filesystem::remove(folder_ / name);
  insert_disc('E', disc);
  EXPECT_EQ(run({"e", "-r"}), status_done) << err;
  write_file("TESTDISC.ISO", spoilt(test_support::file_bytes(folder_ / "TESTDISC.ISO")));
  insert_disc('E', disc);
  host_test::limit_writes({0});
  host_test::type_key_when_asked(27);
  host_test::type_key_when_asked('x');
  EXPECT_EQ(run({"e", "-r1", "-c", "-k"}), status_aborted) << err << out;
  EXPECT_EQ(host_test::keys_waiting(), 1u);
  EXPECT_EQ(sums_printed(), "");
  host_test::reset_keyboard();
  rescue_mode = false;
}

// A disc taken out while a resumed rescue reads its finished sectors ends
// the run as during the rescue: status 5, no sums, the map kept.
TEST_F(checksums, a_disc_taken_out_while_a_rescue_reads_its_finished_sectors_ends_the_run) {
  std::vector<unsigned char> disc = hundred_sectors();
  for (const char* name : {"TESTDISC.ISO", "TESTDISC.ISO.map", "TESTDISC.ISO.md5"})
    std::filesystem::remove(folder_ / name);
  insert_disc('E', disc);
  EXPECT_EQ(run({"e", "-r"}), status_done) << err;
  // The reads of the resume with the disc in; the finished sectors' four
  // chunks come last.
  host_test::clear_device_counts();
  EXPECT_EQ(run({"e", "-r1", "-c", "-k"}), status_done) << err;
  std::uint32_t reads = host_test::device_counts_now().reads;
  ASSERT_GT(reads, 4u);
  std::remove((folder_ / "TESTDISC.ISO.md5").c_str());
  insert_disc('E', disc);
  host_test::take_disc_out_after('E', static_cast<int>(reads) - 2);
  EXPECT_EQ(run({"e", "-r1", "-c", "-k"}), status_aborted);
  host_test::take_disc_out_after('E', -1);
  EXPECT_NE(err.find("ERROR: The disc or the drive went away: \"TESTDISC.ISO.map\""),
            std::string::npos)
      << err;
  EXPECT_EQ(sums_printed(), "");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "TESTDISC.ISO.md5"));
  EXPECT_TRUE(test_support::file_bytes(folder_ / "TESTDISC.ISO") == disc);
  EXPECT_NE(text_of("TESTDISC.ISO.map").find("0x00032000  +"), std::string::npos)
      << text_of("TESTDISC.ISO.map");
  rescue_mode = false;
}

// Ctrl-C while the sums read a kept part or a rescued file ends the run with
// status 5: no checksum file is written.
TEST_F(checksums, ctrl_c_during_the_read_back_ends_the_run) {
  std::vector<unsigned char> disc = hundred_sectors();
  insert_disc('E', disc);
  std::vector<unsigned char> kept = spoilt(disc);
  struct interrupt_case {
    const char* what;
    std::vector<std::string> args;
    bool resumed;           // the file exists, complete, and is resumed
    int polls;              // _kbhit calls that see nothing before the event
    std::uint32_t reads;    // disc reads after sector 16's
    const char* map_state;  // rescue mode: the map's first line, else nullptr
  };
  const interrupt_case cases[] = {
      // Sector 16 and sectors 36 to 67 are compared with the disc, then the
      // kept part, sectors 0 to 67, is read from the disc before the copy
      // reads on: its first chunk puts the spoilt sector 5 right.
      {"kept part of a resumed file", {"e", "-c"}, true, 2, 3, nullptr},
      // Rescue mode reads the finished file back after its 4 chunks.
      {"rescued file", {"e", "-r", "-c"}, false, 4, 4, "# Finished\n"},
  };
  for (const interrupt_case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"TESTDISC.ISO", "TESTDISC.ISO.map", "TESTDISC.ISO.md5"})
      std::filesystem::remove(folder_ / name);
    if (c.resumed) {
      write_file("TESTDISC.ISO", kept);
      host_test::type_key_when_asked('r');
    }
    test_disc::poll_after_every_chunk();
    host_test::send_console_event(CTRL_C_EVENT, c.polls);
    host_test::clear_device_counts();
    EXPECT_EQ(run(c.args), status_aborted);
    EXPECT_TRUE(interrupted());
    EXPECT_EQ(host_test::device_counts_now().reads, 1 + c.reads);
    EXPECT_TRUE(text_of("TESTDISC.ISO") == std::string(disc.begin(), disc.end()));
    EXPECT_EQ(sums_printed(), "");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "TESTDISC.ISO.md5"));
    if (c.map_state != nullptr) {
      EXPECT_NE(text_of("TESTDISC.ISO.map").find(c.map_state), std::string::npos);
    }
    rescue_mode = false;
  }
  catch_interrupts();  // the flag down again for the tests that follow
}

// 262,184 sectors: piece A holds 0 to 262,173, B 262,144 to 262,183, of which
// the first 30 are A's last 30 again.
constexpr std::uint32_t split_sectors = 262184;
// The disc's sums, and those of its two pieces (head and tail of the disc).
const char split_crc[] = "34da52aa";
const char split_md5[] = "9630530ba1edc7c3e61f6ffaeea9138f";
const char split_sha1[] = "9c31e26afc9912ca9ae9aa09413d56b822f33028";
const char split_md5_file[] =
    "16a50f7681f8dda1523717f832ee8550 *TESTDISC.IA\n"
    "8a0ca9a28187df6634ff1c75c52d5506 *TESTDISC.IB\n";
const char split_sha1_file[] =
    "7b5fffb2dadf069c6f66a4d1089fa959ac97a6c8 *TESTDISC.IA\n"
    "f49ef9327ef19eb1056582e8329d9c263f0f2e5c *TESTDISC.IB\n";

TEST_F(checksums, split_image_counts_the_shared_sectors_once_and_lists_each_piece) {
  host_test::add_drive('E', DRIVE_CDROM, sparse_disc(split_sectors));
  EXPECT_EQ(run({"e", "-s", "-c"}), status_done);
  EXPECT_EQ(err, "");
  EXPECT_EQ(sums_printed(), sums_lines(split_crc, split_md5, split_sha1));
  EXPECT_EQ(text_of("TESTDISC.I.md5"), split_md5_file);
  EXPECT_EQ(text_of("TESTDISC.I.sha1"), split_sha1_file);
  EXPECT_EQ(std::filesystem::file_size(folder_ / "TESTDISC.IB"), 40u * 2048);

  // Interrupted in B: A is resumed (all but its last 32 sectors read from
  // the disc again), B keeps 4 sectors, both inside the shared ones. The
  // sums are the same.
  std::filesystem::resize_file(folder_ / "TESTDISC.IB", 36u * 2048);
  std::filesystem::remove(folder_ / "TESTDISC.I.md5");
  std::filesystem::remove(folder_ / "TESTDISC.I.sha1");
  host_test::type_key_when_asked('r');
  host_test::type_key_when_asked('r');
  host_test::clear_device_counts();
  EXPECT_EQ(run({"e", "-s", "-c"}), status_done);
  // Sector 16; for A its sector 16 and the 32 sectors before its last 32
  // compared, its kept 262,142 sectors read (8,192 chunks), then its last 32;
  // for B its 4 kept sectors compared and read, then its last 36.
  EXPECT_EQ(host_test::device_counts_now().reads, 1u + 2u + 8192u + 1u + 1u + 1u + 2u);
  EXPECT_EQ(sums_printed(), sums_lines(split_crc, split_md5, split_sha1));
  EXPECT_EQ(text_of("TESTDISC.I.md5"), split_md5_file);
  EXPECT_EQ(text_of("TESTDISC.I.sha1"), split_sha1_file);
}

}  // namespace
