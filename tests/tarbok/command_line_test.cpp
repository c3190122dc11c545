// The help test, the option scan and the choice of the source.
#include "tarbok_fixture.h"

namespace tarbok_test {
namespace {

struct scan_case {
  std::vector<std::string> args;
  int status;
  const char* out;  // expected out_name, nullptr for none
  bool strip;
  const char* source;  // expected source_argument, nullptr for none
  std::string err;
};

class command_line : public tarbok_case {
 protected:
  // A data disc without a boot record in the CD-ROM drive letter.
  void insert_data_disc(char letter) {
    disc plain;
    plain.sector(17)[30] = 1;
    host_test::add_drive(letter, DRIVE_CDROM, plain.write(dir + "plain.iso"));
  }
};

// With no CD-ROM drive, a scan that passes ends at the source choice or the
// open, so the run state shows what the scan found.
TEST_F(command_line, scan_table) {
  const std::string no_cd = "ERROR: No CD-ROM drives assigned.\n";
  const scan_case cases[] = {
      {{"-oboot.img"}, 3, "boot.img", false, nullptr, no_cd},
      {{"-o", "boot.img"}, 3, "boot.img", false, nullptr, no_cd},
      {{"/O", "boot.img"}, 3, "boot.img", false, nullptr, no_cd},
      {{"-Oboot.img"}, 3, "boot.img", false, nullptr, no_cd},
      {{"-o", "-d"}, 3, "-d", false, nullptr, no_cd},
      {{"-o", "a.img", "-o", "b.img"}, 3, "b.img", false, nullptr, no_cd},
      {{"-dfoo"}, 3, nullptr, true, nullptr, no_cd},
      {{"/D", "-d"}, 3, nullptr, true, nullptr, no_cd},
      {{"x.iso", "-o"}, 1, nullptr, false, "x.iso", "ERROR: -o requires filename.\n"},
      {{"-x"}, 1, nullptr, false, nullptr, "ERROR: unknown option: -x.\n"},
      {{"-"}, 1, nullptr, false, nullptr, "ERROR: unknown option: -.\n"},
      {{"/"}, 1, nullptr, false, nullptr, "ERROR: unknown option: /.\n"},
      {{"x.iso", "-?"}, 1, nullptr, false, "x.iso", "ERROR: unknown option: -?.\n"},
      {{"--HELP"}, 1, nullptr, false, nullptr, "ERROR: unknown option: --HELP.\n"},
      {{"--helpx"}, 1, nullptr, false, nullptr, "ERROR: unknown option: --helpx.\n"},
      {{"-x", "-o"}, 1, nullptr, false, nullptr, "ERROR: unknown option: -x.\n"},
      {{"a.iso", "b.iso"}, 3, nullptr, false, "b.iso", "ERROR: Cannot open b.iso.\n"},
      {{"-o", "out.img", "a.iso", "-d"},
       3,
       "out.img",
       true,
       "a.iso",
       "ERROR: Cannot open a.iso.\n"},
  };
  for (const scan_case& c : cases) {
    std::vector<std::string> args = c.args;
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    run_result r = run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(out_name ? std::string(out_name) : "(none)", c.out ? c.out : "(none)");
    EXPECT_EQ(strip_mbr, c.strip);
    EXPECT_EQ(source_argument ? std::string(source_argument) : "(none)",
              c.source ? c.source : "(none)");
  }
}

TEST_F(command_line, help_only_from_the_first_argument) {
  for (const char* first : {"?", "-?", "/?", "--help", "x?"}) {
    std::vector<std::string> args = {first, "-x"};
    run_result r = run(args);
    EXPECT_EQ(r.status, 0) << first;
    EXPECT_EQ(r.err, "") << first;
    EXPECT_EQ(r.out, test_support::expected_text("tarbok_help.txt")) << first;
  }
}

struct source_case {
  std::vector<std::string> args;
  int status;
  std::string err;
  const char* source_name;  // from the open on; nullptr when the open was not reached or failed
};

TEST_F(command_line, source_table) {
  disc d;
  d.set_entry(boot_entry{});
  std::string host_iso = d.write(dir + "source.iso");
  const std::string iso = "T:source.iso";
  host_test::add_drive('D', DRIVE_FIXED);
  host_test::add_drive('E', DRIVE_CDROM, host_iso);
  host_test::add_drive('F', DRIVE_CDROM, dir);  // a folder: cannot be opened
  const source_case cases[] = {
      {{"E"}, 0, "", "E:"},
      {{"e"}, 0, "", "E:"},
      {{"E:"}, 0, "", "E:"},
      {{"e:"}, 0, "", "E:"},
      {{}, 0, "", "E:"},  // the first CD-ROM drive
      {{"missing.iso", "E:"}, 0, "", "E:"},
      {{iso}, 0, "", iso.c_str()},
      {{"E:", iso}, 0, "", iso.c_str()},
      {{"d"}, 3, "ERROR: D: is not a CD-ROM drive.\n", nullptr},
      {{"Q:"}, 3, "ERROR: Q: is not a CD-ROM drive.\n", nullptr},
      {{"1"}, 3, "ERROR: 1: is not a CD-ROM drive.\n", nullptr},
      {{"@:"}, 3, "ERROR: @: is not a CD-ROM drive.\n", nullptr},
      {{"E:\\"}, 3, "ERROR: Cannot open E:\\.\n", nullptr},
      {{"E:/"}, 3, "ERROR: Cannot open E:/.\n", nullptr},
      {{"f"}, 3, "ERROR: Cannot open //./F:.\n", nullptr},
  };
  for (const source_case& c : cases) {
    std::vector<std::string> args = c.args;
    SCOPED_TRACE(args.empty() ? "(none)" : args.back());
    run_result r = run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.source_name != nullptr) {
      EXPECT_EQ(std::string(source_name), c.source_name);
      EXPECT_EQ(r.out.substr(0, 16), "Catalog Sector:\t");
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

// Two characters without a colon are a file, though the first names a CD-ROM drive.
TEST_F(command_line, two_characters_without_a_colon_name_a_file) {
  insert_data_disc('A');
  std::vector<std::string> args = {"ab"};
  run_result r = run(args);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "ERROR: Cannot open ab.\n");
  EXPECT_EQ(r.out, "");

  disc d;
  d.set_entry(boot_entry{});
  d.write(dir + "ab");  // in the current directory
  r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::string(source_name), "ab");
  EXPECT_EQ(r.out.substr(0, 19), "Catalog Sector:\t13\n");
}

TEST_F(command_line, drive_names_itself_by_letter_in_later_messages) {
  insert_data_disc('E');
  std::vector<std::string> args = {"e"};
  run_result r = run(args);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "ERROR: E: is not EL TORITO.\n");
}

TEST_F(command_line, no_cdrom_and_no_source) {
  host_test::add_drive('D', DRIVE_FIXED);
  std::vector<std::string> args;
  run_result r = run(args);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "ERROR: No CD-ROM drives assigned.\n");
}

}  // namespace
}  // namespace tarbok_test
