// The boot record test, the catalog's key bytes and the report lines.
#include "tarbok_fixture.h"

#include <functional>

namespace tarbok_test {
namespace {

class boot_report : public tarbok_case {
 protected:
  // Runs tarbok on the disc as an image file.
  run_result run_disc(const disc& d) {
    d.write(dir + "report.iso");
    args = {"T:report.iso"};
    return run(args);
  }
  std::vector<std::string> args;
};

TEST_F(boot_report, whole_report_of_a_no_emulation_disc) {
  disc d;
  boot_entry e;
  e.id = "TARBOK";
  e.rba = 0x1e;
  d.set_entry(e);
  run_result r = run_disc(d);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Catalog Sector:\t13\n"
            "Platform:\t80x86 (00)\n"
            "ID String:\tTARBOK\n"
            "Bootable:\tyes (88)\n"
            "Boot Type:\tno emulation (00)\n"
            "Load Segment:\t07c0\n"
            "System Type:\t00\n"
            "Sector Count:\t04 (4)\n"
            "Image Sector:\t1e\n"
            "Image Size:\t2048 bytes\n");
  EXPECT_EQ(media_type, 0u);
  EXPECT_EQ(sector_count, 4u);
  EXPECT_EQ(image_sector, 0x1eu);
}

struct line_case {
  std::function<void(boot_entry&, unsigned char* catalog)> change;
  std::string line;
};

TEST_F(boot_report, report_line_table) {
  std::vector<line_case> cases = {
      {[](boot_entry& e, unsigned char*) { e.platform = 0; }, "Platform:\t80x86 (00)"},
      {[](boot_entry& e, unsigned char*) { e.platform = 1; }, "Platform:\tPower PC (01)"},
      {[](boot_entry& e, unsigned char*) { e.platform = 2; }, "Platform:\tMac (02)"},
      {[](boot_entry& e, unsigned char*) { e.platform = 0xef; }, "Platform:\tunknown (ef)"},
      {[](boot_entry& e, unsigned char*) { e.id = ""; }, "ID String:\tnot recorded"},
      {[](boot_entry& e, unsigned char*) { e.id = std::string("\0LATER", 6); },
       "ID String:\tnot recorded"},
      {[](boot_entry& e, unsigned char*) { e.id = "Ab"; }, "ID String:\tAb"},
      // 24 characters with no terminator, the checksum word right after them.
      {[](boot_entry& e, unsigned char* c) {
         e.id = "ABCDEFGHIJKLMNOPQRSTUVWX";
         c[28] = 'Y';
         c[29] = 'Z';
       },
       "ID String:\tABCDEFGHIJKLMNOPQRSTUVWX"},
      {[](boot_entry& e, unsigned char*) { e.indicator = 0x88; }, "Bootable:\tyes (88)"},
      {[](boot_entry& e, unsigned char*) { e.indicator = 0; }, "Bootable:\tno (00)"},
      {[](boot_entry& e, unsigned char*) { e.indicator = 0x80; }, "Bootable:\tno (80)"},
      {[](boot_entry& e, unsigned char*) { e.media = 0; }, "Boot Type:\tno emulation (00)"},
      {[](boot_entry& e, unsigned char*) { e.media = 1; }, "Boot Type:\t1.2 meg floppy (01)"},
      {[](boot_entry& e, unsigned char*) { e.media = 2; }, "Boot Type:\t1.44 meg floppy (02)"},
      {[](boot_entry& e, unsigned char*) { e.media = 3; }, "Boot Type:\t2.88 meg floppy (03)"},
      {[](boot_entry& e, unsigned char*) { e.media = 4; }, "Boot Type:\thard disk (04)"},
      {[](boot_entry& e, unsigned char*) { e.media = 0x44; }, "Boot Type:\thard disk (44)"},
      {[](boot_entry& e, unsigned char*) { e.media = 0x40; }, "Boot Type:\tno emulation (40)"},
      {[](boot_entry& e, unsigned char*) { e.segment = 0; }, "Load Segment:\t07c0"},
      {[](boot_entry& e, unsigned char*) { e.segment = 0x1000; }, "Load Segment:\t1000"},
      {[](boot_entry& e, unsigned char*) { e.system = 0xa5; }, "System Type:\ta5"},
      {[](boot_entry& e, unsigned char*) { e.count = 4; }, "Sector Count:\t04 (4)"},
      {[](boot_entry& e, unsigned char*) { e.count = 300; }, "Sector Count:\t12c (300)"},
      {[](boot_entry& e, unsigned char*) { e.rba = 0x12345; }, "Image Sector:\t12345"},
  };
  for (unsigned media = 5; media <= 15; ++media) {
    char line[32];
    std::snprintf(line, sizeof line, "Boot Type:\tunknown (%02x)", media);
    cases.push_back(
        {[media](boot_entry& e, unsigned char*) { e.media = static_cast<unsigned char>(media); },
         line});
  }
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.line);
    disc d(0x12346);
    boot_entry e;
    c.change(e, d.sector(19));
    d.set_entry(e);
    run_result r = run_disc(d);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n" + c.line + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(media_type, e.media & 0x0Fu);
  }
}

// A byte changed in the boot record (sector 17) or the catalog (sector 19).
struct changed_byte_case {
  std::uint32_t sector;
  int offset;
  unsigned char value;
  bool accepted;
};

TEST_F(boot_report, only_the_tested_bytes_of_boot_record_and_catalog_matter) {
  const changed_byte_case cases[] = {
      // The boot record: bytes 1 to 30 are compared, the type byte and 31 on are not.
      {17, 0, 0xff, true},
      {17, 1, 'X', false},
      {17, 6, 2, false},
      {17, 7, 'e', false},
      {17, 29, 'X', false},
      {17, 30, 1, false},
      {17, 31, 0xff, true},
      {17, 35, 'A', true},
      {17, 38, 0xff, true},
      // The catalog: only its key bytes.
      {19, 30, 0x54, false},
      {19, 31, 0xab, false},
      {19, 0, 0, true},
      {19, 28, 0x77, true},
  };
  for (const changed_byte_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sector) + ":" + std::to_string(c.offset));
    disc d;
    d.set_entry(boot_entry{});
    d.sector(c.sector)[c.offset] = c.value;
    run_result r = run_disc(d);
    if (c.accepted) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
    } else if (c.sector == 17) {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "ERROR: T:report.iso is not EL TORITO.\n");
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "ERROR: T:report.iso has an invalid boot catalog.\n");
      EXPECT_EQ(r.out, "Catalog Sector:\t13\n");
    }
  }
}

TEST_F(boot_report, catalog_beyond_the_end_of_the_file) {
  disc d;
  d.set_catalog(1000);
  run_result r = run_disc(d);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, "Catalog Sector:\t3e8\n");
  EXPECT_EQ(r.err, "Read error!\n");
}

TEST_F(boot_report, file_too_short_for_a_boot_record) {
  disc d(18);
  d.bytes.resize(17 * 2048 + 100);
  run_result r = run_disc(d);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Read error!\n");
}

}  // namespace
}  // namespace tarbok_test
