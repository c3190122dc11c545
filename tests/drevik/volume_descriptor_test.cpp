// Recognition of the disc and what drevik takes from its volume descriptor.
#include <gtest/gtest.h>

#include <cstdlib>

#include "imager/image_name.h"
#include "imager/run_state.h"
#include "imager/volume_descriptor.h"
#include "test_disc.h"

namespace {

using test_disc::descriptor;
using test_disc::disc_test;

// Puts sector 16 of an image with this descriptor into sector_buf.
void load_descriptor(const descriptor& d) {
  test_disc::ensure_sector_buf();
  std::vector<unsigned char> bytes = test_disc::image_with(d);
  std::memcpy(sector_buf, bytes.data() + 16 * 2048, 2048);
  disc_format = d.high_sierra ? 'H' : 'I';
}

class format_detection : public disc_test {};

TEST_F(format_detection, recognises_iso_and_high_sierra_by_identifier_alone) {
  test_disc::ensure_sector_buf();
  descriptor high_sierra;
  high_sierra.high_sierra = true;
  std::vector<unsigned char> both = test_disc::image_with({});
  std::memcpy(both.data() + 16 * 2048 + 9, "CDROM", 5);
  std::vector<unsigned char> any_type = test_disc::image_with({});
  any_type[16 * 2048] = 0xFF;   // the type byte is not looked at
  any_type[16 * 2048 + 6] = 9;  // nor the version
  std::vector<unsigned char> neither = test_disc::image_with({});
  std::memcpy(neither.data() + 16 * 2048 + 1, "CD002", 5);

  const std::pair<std::vector<unsigned char>, char> cases[] = {
      {test_disc::image_with({}), 'I'},
      {test_disc::image_with(high_sierra), 'H'},
      {both, 'I'},
      {any_type, 'I'},
      {neither, 'U'},
      {test_disc::patterned(16), 'U'},  // sector 16 beyond the end
  };
  for (const auto& [bytes, format] : cases) {
    insert_disc('E', bytes);
    disc_handle = open_source("//./E:");
    disc_format = 'U';
    detect_format();
    EXPECT_EQ(disc_format, format);
    CloseHandle(disc_handle);
  }
  disc_handle = INVALID_HANDLE_VALUE;
}

TEST(volume_size, reads_the_little_endian_half) {
  for (bool hs : {false, true}) {
    descriptor d;
    d.high_sierra = hs;
    d.space_size = 0x01020304;
    load_descriptor(d);
    sector_buf[(hs ? 88 : 80) + 4] = 0xEE;  // the big-endian copy is not read
    EXPECT_EQ(volume_space_size(), 0x01020304u);
    d.space_size = 0;
    load_descriptor(d);
    EXPECT_EQ(volume_space_size(), 0u);
  }
}

class default_name : public test_disc::run_state_test {};

TEST_F(default_name, label_up_to_its_first_space_with_the_extension) {
  struct name_case {
    std::string label;
    bool high_sierra, split;
    const char* name;
  };
  const name_case cases[] = {
      {"MY DISC", false, false, "MY.ISO"},
      {"MY DISC", false, true, "MY.I"},
      {"HSDISC", true, false, "HSDISC.ISO"},
      {std::string(32, 'L'), false, false, "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL.ISO"},
      {" LEADING", false, false, "CD.ISO"},
      {" LEADING", false, true, "DVD.I"},
      {"", true, true, "DVD.I"},
      {"lower-Case_1", false, false, "lower-Case_1.ISO"},
      // Bytes that cannot stand in a file name, and a NUL that ends the label.
      {"A\\B/C:D*E?F\"G<H>I|J", false, false, "A_B_C_D_E_F_G_H_I_J.ISO"},
      {"..\\..\\X", false, false, ".._.._X.ISO"},
      {std::string("TAB\tBEL\x07") + "\x7f", false, false, "TAB_BEL__.ISO"},
      {std::string("NUL\0REST", 8), false, true, "NUL_.I"},
      {std::string("\0REST", 5), false, false, "CD.ISO"},
      // Device names get a '_' after the part before their first '.'.
      {"NUL", false, false, "NUL_.ISO"},
      {"CON", false, true, "CON_.I"},
      {"prn", true, false, "prn_.ISO"},
      {"Aux", false, false, "Aux_.ISO"},
      {"NUL.X", false, false, "NUL_.X.ISO"},
      {"con.txt.old", false, true, "con_.txt.old.I"},
      {"COM1", false, false, "COM1_.ISO"},
      {"com9.A", false, false, "com9_.A.ISO"},
      {"LPT1", false, true, "LPT1_.I"},
      {"lPt9", false, false, "lPt9_.ISO"},
      {"COM\xB9", false, false, "COM\xB9_.ISO"},
      {"LPT\xB2", false, false, "LPT\xB2_.ISO"},
      {"com\xB3.X", false, false, "com\xB3_.X.ISO"},
      {"CONOUT$", false, false, "CONOUT$_.ISO"},
      {"conout$.x", false, true, "conout$_.x.I"},
      {"CONIN$", false, false, "CONIN$_.ISO"},
      {"ConIn$.Y.Z", false, false, "ConIn$_.Y.Z.ISO"},
      {"CLOCK$", false, true, "CLOCK$_.I"},
      {"clock$.x", false, false, "clock$_.x.ISO"},
      // Names that only begin like a device, or hold one later, stay.
      {"NULL", false, false, "NULL.ISO"},
      {"COM10", false, false, "COM10.ISO"},
      {"COM0", false, false, "COM0.ISO"},
      {"LPT", false, false, "LPT.ISO"},
      {"COM\xB4", false, false, "COM\xB4.ISO"},
      {"X.NUL", false, false, "X.NUL.ISO"},
      {"CONSOLE", false, false, "CONSOLE.ISO"},
      {"CONOUT", false, false, "CONOUT.ISO"},
      {"CONOUT$$", false, false, "CONOUT$$.ISO"},
      {"XCONIN$", false, false, "XCONIN$.ISO"},
      {"CLOCK", false, false, "CLOCK.ISO"},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.name);
    descriptor d;
    d.label = c.label;
    d.high_sierra = c.high_sierra;
    load_descriptor(d);
    split_mode = c.split;
    image_name[0] = '\0';
    make_default_name();
    EXPECT_STREQ(image_name, c.name);
  }
}

// FILETIME of a UTC date, counted in 100 ns from 1601.
std::uint64_t filetime(int y, int mo, int d, int h, int mi, int s) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
  return std::uint64_t{ft.dwHighDateTime} << 32 | ft.dwLowDateTime;
}

TEST(volume_date, modification_date_else_creation_date_as_utc) {
  const std::uint64_t mar_3_1999 = filetime(1999, 3, 3, 8, 15, 40);
  const std::uint64_t jan_2_1998 = filetime(1998, 1, 2, 3, 4, 5);
  // The host clock's conversion itself: 3 March 1999 08:15:40 UTC.
  EXPECT_EQ(mar_3_1999, 125649225400000000ull);
  struct date_case {
    const char* what;
    bool high_sierra;
    std::string modified, created;
    std::uint64_t expected;
  };
  const date_case cases[] = {
      {"iso, offset byte ignored", false, "1999030308154000", "1998010203040500", mar_3_1999},
      {"high sierra", true, "1999030308154000", "1998010203040500", mar_3_1999},
      {"no modification date", false, "0000000000000000", "1998010203040500", jan_2_1998},
      {"high sierra, creation", true, "0000000000000000", "1998010203040500", jan_2_1998},
      {"month 13 is not replaced", false, "1999130308154000", "1998010203040500", 0},
      {"no dates at all", false, "0000000000000000", "0000000000000000", 0},
      {"hundredths ignored", false, "1999030308154099", "0000000000000000", mar_3_1999},
      {"blank modification", false, "                ", "1998010203040500", jan_2_1998},
  };
  for (const date_case& c : cases) {
    SCOPED_TRACE(c.what);
    descriptor d;
    d.high_sierra = c.high_sierra;
    d.modified = c.modified;
    d.created = c.created;
    load_descriptor(d);
    volume_time = FILETIME{0, 0};
    read_volume_time();
    EXPECT_EQ(std::uint64_t{volume_time.dwHighDateTime} << 32 | volume_time.dwLowDateTime,
              c.expected);
  }
}

}  // namespace
