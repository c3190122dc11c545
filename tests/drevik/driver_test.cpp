// The command line of drevik and its run up to the writing of the image.
#include <gtest/gtest.h>

#include "imager/command_line.h"
#include "imager/driver.h"
#include "imager/run_state.h"
#include "platform/host/test_device_control.h"
#include "platform/host/test_drives.h"
#include "platform/host/test_keyboard.h"
#include "test_disc.h"

namespace {

using test_disc::command_line;
using test_disc::disc_test;

struct scan_case {
  std::vector<std::string> args;
  int drive;
  std::uint32_t count;
  bool split, ascii;
};

// Names each case by its arguments in test listings.
void PrintTo(const scan_case& c, std::ostream* os) {
  *os << "drevik";
  for (const std::string& arg : c.args) *os << " '" << arg << "'";
}

class argument_scan : public test_disc::run_state_test,
                      public ::testing::WithParamInterface<scan_case> {};

TEST_P(argument_scan, classifies_each_argument) {
  const scan_case& c = GetParam();
  command_line cl(c.args);
  scan_arguments(cl.argc(), cl.argv());
  EXPECT_EQ(drive_index, c.drive);
  EXPECT_EQ(total_sectors, c.count);
  EXPECT_EQ(split_mode, c.split);
  EXPECT_EQ(ascii_bar, c.ascii);
}

INSTANTIATE_TEST_SUITE_P(
    command_lines, argument_scan,
    ::testing::Values(
        scan_case{{}, -1, 0, false, false}, scan_case{{"e"}, 4, 0, false, false},
        scan_case{{"E"}, 4, 0, false, false}, scan_case{{"e:"}, 4, 0, false, false},
        scan_case{{"Z:"}, 25, 0, false, false}, scan_case{{"8"}, '8' - 'a' + 0, 0, false, false},
        scan_case{{"+8"}, -1, 8, false, false}, scan_case{{"0x8"}, -1, 8, false, false},
        scan_case{{"010"}, -1, 8, false, false}, scan_case{{"00"}, -1, 0, false, false},
        scan_case{{" 12"}, -1, 12, false, false},
        scan_case{{"99999999999"}, -1, 4294967295u, false, false},
        scan_case{{"-S"}, -1, 0, true, false}, scan_case{{"/s"}, -1, 0, true, false},
        scan_case{{"-split"}, -1, 0, true, false}, scan_case{{"/Sxyz"}, -1, 0, true, false},
        scan_case{{"-a"}, -1, 0, false, true}, scan_case{{"-a", "/A"}, -1, 0, false, false},
        scan_case{{"/ascii", "-a", "-a"}, -1, 0, false, true},
        scan_case{{"d", "e:", "100", "200"}, 4, 200, false, false}));

// Names are settled after the run has opened the disc; check them through
// the run itself.
class image_naming : public disc_test {};

TEST_F(image_naming, image_name_is_the_last_name_argument) {
  insert_disc('E', test_disc::image_with({}));
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"E:", "backup"}, "backup"},
      {{"E", "08"}, "08"},
      {{"e", "0x"}, "0x"},
      // A '/' argument longer than two characters is a path.
      {{"e", "/w/x.iso"}, "/w/x.iso"},
      {{"e", "/wx"}, "/wx"},
      {{"e", "E:/"}, "E:/"},
      {{"e", "E:\\"}, "E:\\"},
      {{"one", "e", "two"}, "two"},
      {{"e", "name", ""}, "name"},
      {{"e", ""}, "TESTDISC.ISO"},
      // Windows drops the dots and spaces that end a file's name.
      {{"e", "image."}, "image"},
      {{"e", "spc "}, "spc"},
      {{"e", "a.b . ."}, "a.b"},
      {{"e", "s.d\\x. "}, "s.d\\x"},
      {{"e", "C:x.."}, "C:x"},
      {{"e", " x"}, " x"},
      {{"e", "x\\."}, "x\\."},
      {{"e", "sub/.."}, "sub/.."},
      {{"e", "C: "}, "C: "},
      {{"e", "-s", "image."}, "image."},
  };
  for (const auto& [args, name] : cases) {
    SCOPED_TRACE(args.back());
    command_line cl(args);
    EXPECT_EQ(settle_image(cl.argc(), cl.argv()), std::nullopt);
    EXPECT_STREQ(image_name, name);
  }
}

// An argument that begins with '-' and is no option, or '/' and one letter
// that is no option, is refused before anything is opened or written.
TEST(unknown_options, are_refused_with_status_one) {
  host_test::reset_drives();  // no CD-ROM drive: the option is refused first
  const std::vector<std::vector<std::string>> cases = {
      {"-h"},          {"-help"},   {"--version"},     {"--verify"},     {"/h"},
      {"-x"},          {"/w"},      {"--HELP", "e"},   {"--helpx", "e"}, {"e", "-?"},
      {"e", "--help"}, {"e", "-5"}, {"e", "-h", "-x"},
  };
  for (const auto& args : cases) {
    // The first of them is named.
    const std::string* named = nullptr;
    for (const std::string& arg : args)
      if (named == nullptr && arg.size() >= 2 && arg != "e") named = &arg;
    SCOPED_TRACE(*named);
    test_support::run_result r = test_disc::run_drevik(args);
    EXPECT_EQ(r.status, status_bad_option);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: unknown option: " + *named + ".\n");
  }
}

// -o and -k answer the existence question; the last one wins.
TEST(existence_answers, come_from_the_command_line) {
  const std::pair<std::vector<std::string>, preset_answer> cases[] = {
      {{"e"}, preset_answer::ask},
      {{"-o"}, preset_answer::overwrite},
      {{"/O"}, preset_answer::overwrite},
      {{"-k"}, preset_answer::resume},
      {{"-keep", "x.iso"}, preset_answer::resume},
      {{"-o", "-k"}, preset_answer::resume},
      {{"-k", "/o"}, preset_answer::overwrite},
      // A longer '/' argument is a path, never an answer.
      {{"/old/x.iso"}, preset_answer::ask},
      {{"/k.iso", "-o"}, preset_answer::overwrite},
  };
  for (const auto& [args, answer] : cases) {
    SCOPED_TRACE(args.front());
    command_line cl(args);
    scan_arguments(cl.argc(), cl.argv());
    EXPECT_EQ(existing_answer, answer);
  }
  existing_answer = preset_answer::ask;
}

TEST(help_text, help_requests_print_the_help_text_and_end_with_zero) {
  const std::string expected = test_support::expected_text("drevik_help.txt");
  host_test::reset_drives();  // no CD-ROM drive: only help can give status 0
  for (const char* arg : {"?", "/?", "-?", "x?", "--help", "?junk"}) {
    SCOPED_TRACE(arg);
    test_support::run_result r = test_disc::run_drevik({arg, "e:"});
    EXPECT_EQ(r.status, status_done);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
}

// A run that fails before the image, and its message.
struct fault {
  const char* what;
  std::vector<std::string> args;
  const char* message;
};

class run_failure : public disc_test {
 protected:
  // Each fault ends the run with status_no_disc and its message.
  void expect_no_disc(const std::vector<fault>& faults) {
    for (const fault& f : faults) {
      SCOPED_TRACE(f.what);
      std::string err;
      EXPECT_EQ(run(f.args, err), status_no_disc);
      EXPECT_EQ(err, f.message);
    }
  }

  // Runs drevik up to the image and returns its status; err receives
  // standard error.
  std::optional<exit_status> run(std::vector<std::string> args, std::string& err) {
    auto r = test_disc::settle(std::move(args));
    err = r.err;
    return r.status;
  }
};

TEST_F(run_failure, each_failure_has_its_message_and_status) {
  std::filesystem::create_directory(folder_ / "folder");
  std::vector<unsigned char> blank(20 * 2048, 0);
  std::vector<unsigned char> good = test_disc::image_with({});
  std::string good_path = write_file("good.iso", good);
  std::string blank_path = write_file("blank.iso", blank);

  expect_no_disc({
      {"no drives", {}, "ERROR: No CD-ROM drives assigned.\n"},
      {"fixed drive", {"c"}, "ERROR: C: is not a CD-ROM drive.\n"},
      {"missing drive", {"k:"}, "ERROR: K: is not a CD-ROM drive.\n"},
      {"digit", {"8"}, "ERROR: 8: is not a CD-ROM drive.\n"},
      {"at sign", {"@"}, "ERROR: @: is not a CD-ROM drive.\n"},
      {"backquote", {"`:"}, "ERROR: `: is not a CD-ROM drive.\n"},
  });

  // With CD-ROM drives in place: one that cannot be opened, one with no
  // descriptor, one whose sector 16 cannot be read.
  host_test::add_drive('D', DRIVE_CDROM, (folder_ / "folder").string());
  host_test::add_drive('F', DRIVE_CDROM, blank_path);
  host_test::add_drive('G', DRIVE_CDROM, good_path);
  host_test::fail_sectors('G', 16, 1);
  host_test::add_drive('H', DRIVE_CDROM, "");
  expect_no_disc({
      {"folder", {}, "ERROR: Cannot open //./D:.\n"},
      {"blank", {"f"}, "ERROR: Unknown CD/DVD format or drive not ready.\n"},
      {"unreadable", {"g:"}, "ERROR: Unknown CD/DVD format or drive not ready.\n"},
      {"empty drive", {"h"}, "ERROR: Unknown CD/DVD format or drive not ready.\n"},
  });
}

TEST_F(run_failure, names_too_long_for_the_buffer_are_refused_whole) {
  insert_disc('E', test_disc::image_with({}));
  std::string err;
  EXPECT_EQ(run({"e", std::string(259, 'n')}, err), std::nullopt);
  EXPECT_EQ(std::strlen(image_name), 259u);
  EXPECT_EQ(run({"e", std::string(260, 'n')}, err), status_cannot_write);
  EXPECT_EQ(err, "ERROR: Image name is longer than 259 characters.\n");
  // Split mode needs one more place, for the piece letter.
  EXPECT_EQ(run({"e", "-s", std::string(258, 'n')}, err), std::nullopt);
  EXPECT_EQ(piece_letter, image_name + 258);
  EXPECT_EQ(run({"e", "-s", std::string(259, 'n')}, err), status_cannot_write);
  EXPECT_EQ(err, "ERROR: Image name is longer than 258 characters.\n");
}

// Rescue mode's map has a temporary name, the piece's name and ".map.tmp",
// which must fit 255 characters; -c's ".sha1" is shorter.
TEST_F(run_failure, rescue_names_leave_room_for_the_map_s_temporary_name) {
  insert_disc('E', test_disc::image_with({}));
  const std::pair<std::vector<std::string>, std::size_t> cases[] = {
      {{"e", "-r"}, 247},
      {{"e", "-r", "-s"}, 246},
      {{"e", "-r", "-c"}, 247},
      {{"e", "-s", "-c", "-r3"}, 246},
  };
  for (const auto& [options, limit] : cases) {
    SCOPED_TRACE(limit);
    std::vector<std::string> args = options;
    args.push_back(std::string(limit, 'n'));
    std::string err;
    EXPECT_EQ(run(args, err), std::nullopt);
    EXPECT_EQ(err, "");
    EXPECT_EQ(std::strlen(image_name), limit);
    for (std::size_t length : {limit + 1, std::size_t{255}}) {
      args.back() = std::string(length, 'n');
      EXPECT_EQ(run(args, err), status_cannot_write);
      EXPECT_EQ(err,
                "ERROR: Image name is longer than " + std::to_string(limit) + " characters.\n");
    }
  }
}

TEST_F(run_failure, split_images_of_more_than_twenty_six_pieces_are_refused) {
  insert_disc('E', test_disc::image_with({}));
  std::string err;
  EXPECT_EQ(run({"e", "-s", "6815744"}, err), std::nullopt);
  EXPECT_EQ(run({"e", "-s", "6815745"}, err), status_cannot_write);
  EXPECT_EQ(err, "ERROR: A split image can hold at most 6,815,744 sectors (26 pieces, A to Z).\n");
  EXPECT_EQ(run({"e", "6815745"}, err), std::nullopt);  // one file needs no letters
}

class split_choice : public disc_test {};

TEST_F(split_choice, automatic_split_only_off_ntfs_from_two_gigabytes) {
  insert_disc('E', test_disc::image_with({}));
  host_test::add_drive('X', DRIVE_FIXED);
  struct split_case {
    const char* fs;  // file system of C:, the current directory's volume
    bool fails;
    std::vector<std::string> args;
    bool split;
    const char* name;
  };
  const split_case cases[] = {
      {"FAT32", false, {"e", "1048575"}, false, "TESTDISC.ISO"},
      {"FAT32", false, {"e", "1048576"}, true, "TESTDISC.I"},
      {"NTFS", false, {"e", "4000000"}, false, "TESTDISC.ISO"},
      {"NTFS", false, {"e", "-s", "10"}, true, "TESTDISC.I"},
      {"ntfs", false, {"e", "1048576"}, true, "TESTDISC.I"},
      {"NTFS", true, {"e", "1048576"}, true, "TESTDISC.I"},
      {"NTFS", true, {"e", "1048575"}, false, "TESTDISC.ISO"},
      // A name with a drive letter asks that drive's volume (X: is FAT).
      {"NTFS", false, {"e", "x:big", "1048576"}, true, "x:big"},
      {"FAT32", false, {"e", "1048576", "-s"}, true, "TESTDISC.I"},
      // A split asked for stays one under 2 GiB, whatever the volume.
      {"FAT32", false, {"e", "10", "-s"}, true, "TESTDISC.I"},
      {"NTFS", false, {"e", "x:small", "-s", "10"}, true, "x:small"},
  };
  host_test::set_volume('X', "FAT", 8, 512, 1000);
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    host_test::set_volume('C', c.fs, 8, 512, 1000);
    if (c.fails) host_test::fail_volume_queries('C');
    command_line cl(c.args);
    EXPECT_EQ(settle_image(cl.argc(), cl.argv()), std::nullopt);
    EXPECT_EQ(split_mode, c.split);
    EXPECT_STREQ(image_name, c.name);
    if (c.split) {
      // The letter place follows the name and still holds a terminator.
      EXPECT_EQ(piece_letter, image_name + std::strlen(c.name));
      EXPECT_EQ(piece_letter[0], '\0');
      EXPECT_EQ(piece_letter[1], '\0');
    } else {
      EXPECT_EQ(piece_letter, nullptr);
    }
  }
}

TEST_F(split_choice, count_from_the_descriptor_unless_one_is_given) {
  test_disc::descriptor d;
  d.space_size = 1234567;
  insert_disc('E', test_disc::image_with(d));
  const std::pair<std::vector<std::string>, std::uint32_t> cases[] = {
      {{"e"}, 1234567}, {{"e", "00"}, 1234567}, {{"e", "99"}, 99}, {{"e", "2000000"}, 2000000}};
  for (const auto& [args, count] : cases) {
    command_line cl(args);
    EXPECT_EQ(settle_image(cl.argc(), cl.argv()), std::nullopt);
    EXPECT_EQ(total_sectors, count);
    EXPECT_EQ(drive_index, 4);
  }
}

}  // namespace

namespace {

class whole_run : public disc_test {};

TEST_F(whole_run, split_run_writes_lettered_pieces_and_stops_at_the_first_failure) {
  // A sparse disc of 262,145 sectors: piece A holds it all, B its last sector.
  test_disc::descriptor d;
  d.space_size = 262145;
  std::vector<unsigned char> head = test_disc::image_with(d, 17);
  std::string disc = write_file("disc.iso", head);
  std::filesystem::resize_file(disc, 262145ull * 2048);
  host_test::add_drive('E', DRIVE_CDROM, disc);
  // A exists complete and is resumed (its last 32 sectors only); B exists
  // and is kept, which ends the run before any C.
  std::filesystem::copy_file(disc, folder_ / "TESTDISC.IA");
  write_file("TESTDISC.IB", {1, 2, 3});
  host_test::reset_keyboard();
  host_test::type_key_when_asked('r');
  host_test::type_key_when_asked('n');
  test_support::run_result r = test_disc::run_drevik({"e", "-s"});
  EXPECT_EQ(r.status, status_kept);
  EXPECT_NE(
      r.out.find("Writing \"TESTDISC.IA\"; size: 536,872,960\n\"TESTDISC.IB\" already exists."),
      std::string::npos)
      << r.out;
  EXPECT_EQ(std::filesystem::file_size(folder_ / "TESTDISC.IB"), 3u);

  // Without B the run writes it: one sector, the disc's last.
  std::filesystem::remove(folder_ / "TESTDISC.IB");
  host_test::type_key_when_asked('r');
  EXPECT_EQ(test_disc::run_drevik({"e", "-s"}).status, status_done);
  EXPECT_EQ(std::filesystem::file_size(folder_ / "TESTDISC.IB"), 2048u);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "TESTDISC.IC"));
  EXPECT_EQ(std::filesystem::file_size(folder_ / "TESTDISC.IA"), 262145ull * 2048);
}

TEST_F(whole_run, split_asked_for_off_ntfs_writes_pieces_of_a_small_disc) {
  insert_disc('E', test_disc::image_with({}));  // 20 sectors
  host_test::set_volume('C', "FAT32", 8, 512, 1000);
  test_support::run_result r = test_disc::run_drevik({"e", "-s"});
  EXPECT_EQ(r.status, status_done);
  const std::string& out = r.out;
  EXPECT_NE(out.find("Writing \"TESTDISC.IA\"; size: 40,960\n"), std::string::npos) << out;
  EXPECT_EQ(std::filesystem::file_size(folder_ / "TESTDISC.IA"), 20u * 2048);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "TESTDISC.IB"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "TESTDISC.ISO"));
}

// A volume space size that holds not even the descriptor is not trusted: the
// drive's length is imaged, or without one the disc is of no known format.
TEST_F(whole_run, a_volume_size_below_17_takes_the_drives_length) {
  for (std::uint32_t size : {0u, 16u}) {
    SCOPED_TRACE(size);
    test_disc::descriptor d;
    d.space_size = size;
    std::vector<unsigned char> disc = test_disc::image_with(d);
    insert_disc('E', disc);
    std::filesystem::remove(folder_ / "TESTDISC.IA");
    test_support::run_result r = test_disc::run_drevik({"-s"});
    EXPECT_EQ(r.status, status_done) << r.err;
    EXPECT_EQ(r.out.rfind("The volume descriptor gives the disc " + std::to_string(size) +
                              " sectors: imaging the drive's 20 sectors.\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(test_support::file_bytes(folder_ / "TESTDISC.IA"), disc);
    insert_disc('E', disc);
    host_test::fail_file_size('E');
    r = test_disc::run_drevik({"-s", "-c"});
    EXPECT_EQ(r.status, status_no_disc);
    EXPECT_EQ(r.err, "ERROR: Unknown CD/DVD format or drive not ready.\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
