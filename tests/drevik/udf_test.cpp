// UDF discs without an ISO 9660 descriptor: recognition, the drive's length
// and the anchors that confirm it, the label and the date.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "disc_access/disc_access.h"
#include "imager/disc_layout.h"
#include "imager/run_state.h"
#include "imager/udf_descriptor.h"
#include "platform/host/test_device_control.h"
#include "test_disc.h"
#include "udf_disc.h"

namespace {

using test_disc::disc_test;

// Checks how UDF discs are recognised, measured, named and dated, using images built in memory and
// placed in drive E. Some tests open the image through the fixture and call detect_udf or
// udf_length_confirmed directly; these read without a run, which is why SetUp allocates
// sector_buf. Others pass the drive letter to settle or run_drevik and look at the run state, the
// messages and the file written. The label decoder is tested on bare fields, without a disc.
// TearDown resets the disc layout first, then the fixture below it clears the run state and the
// folder.
class udf : public disc_test {
 protected:
  void SetUp() override {
    disc_test::SetUp();
    test_disc::ensure_sector_buf();
  }
  void TearDown() override {
    reset_disc_layout();
    disc_test::TearDown();
  }
  // The image in drive E, open as the source.
  void open_disc(const std::vector<unsigned char>& bytes) {
    // Table tests call this once per case, so the source left open by the case before is closed
    // before the drive gets its next image.
    if (disc_handle != INVALID_HANDLE_VALUE) CloseHandle(disc_handle);
    insert_disc('E', bytes);
    disc_handle = open_source("//./E:");
  }
  test_support::run_result run(std::vector<std::string> args) {
    return test_disc::run_drevik(std::move(args));
  }
};

TEST_F(udf, recognition_sequence_needs_bea01_then_nsr02_or_nsr03_then_tea01) {
  // Builds a disc whose descriptors stand one per sector from 16 on, in the order given.
  auto with = [](std::vector<std::pair<int, const char*>> descriptors) {
    std::vector<unsigned char> bytes = test_disc::patterned(40);
    // The pattern is cleared from sectors 16 to 23, so what follows the last descriptor is an
    // empty sector and not stray bytes.
    for (int s = 16; s < 24; ++s) std::memset(bytes.data() + s * 2048, 0, 2048);
    int sector = 16;
    for (const auto& [type, id] : descriptors) {
      unsigned char* d = bytes.data() + sector++ * 2048;
      d[0] = static_cast<unsigned char>(type);
      // Each descriptor has its type in byte 0, the five-character identifier in bytes 1 to 5 and
      // the version in byte 6; the identifier is copied without its NUL.
      std::memcpy(d + 1, id, 5);
      d[6] = 1;
    }
    return bytes;
  };
  struct recognition_case {
    const char* what;
    std::vector<unsigned char> bytes;
    bool udf;
  };
  // Every refused sequence but the last is one change away from an accepted one: a member left
  // out, the wrong NSR number or a swapped order. The last disc ends after sector 17, inside the
  // area where the sequence is looked for.
  const recognition_case cases[] = {
      {"UDF 1.02", with({{0, "BEA01"}, {0, "NSR02"}, {0, "TEA01"}}), true},
      {"UDF 2.01", with({{0, "BEA01"}, {0, "NSR03"}, {0, "TEA01"}}), true},
      {"after ISO 9660's",
       with({{1, "CD001"}, {255, "CD001"}, {0, "BEA01"}, {0, "NSR03"}, {0, "TEA01"}}), true},
      {"no BEA01", with({{0, "NSR03"}, {0, "TEA01"}}), false},
      {"no NSR", with({{0, "BEA01"}, {0, "TEA01"}}), false},
      {"NSR01", with({{0, "BEA01"}, {0, "NSR01"}, {0, "TEA01"}}), false},
      {"no TEA01", with({{0, "BEA01"}, {0, "NSR03"}}), false},
      {"NSR before BEA01", with({{0, "NSR03"}, {0, "BEA01"}, {0, "TEA01"}}), false},
      {"sequence beyond the end", test_disc::patterned(18), false},
  };
  for (const recognition_case& c : cases) {
    SCOPED_TRACE(c.what);
    open_disc(c.bytes);
    EXPECT_EQ(detect_udf(), c.udf);
  }
}

// With 600 sectors the places that can confirm the length are 599 (N-1) and 343 (N-257). The
// anchor at 256 is in every layout, but it says nothing about where the disc ends, so alone it is
// not enough.
TEST_F(udf, length_is_confirmed_by_an_anchor_at_the_end_or_a_vat) {
  udf_disc::layout last_only;
  last_only.anchor_before_end = false;
  udf_disc::layout before_end_only;
  before_end_only.anchor_last = false;
  udf_disc::layout vat;
  vat.anchor_before_end = false;
  vat.vat = true;
  udf_disc::layout start_only;
  start_only.anchor_before_end = false;
  start_only.anchor_last = false;

  std::vector<unsigned char> bad_checksum = udf_disc::image(last_only);
  // Byte 4 of a tag is its checksum, so this spoils the checksum and leaves the CRC right.
  bad_checksum[599 * 2048 + 4] ^= 1;
  std::vector<unsigned char> bad_crc = udf_disc::image(last_only);
  // Byte 100 lies in the body, which the CRC covers and the tag checksum does not: only the CRC
  // check can refuse this anchor.
  bad_crc[599 * 2048 + 100] ^= 1;
  // An anchor whose recorded place is not its own: a copy of the one at 256.
  std::vector<unsigned char> moved = udf_disc::image(start_only);
  // The copy keeps a valid checksum and CRC but records sector 256 while standing at 599, so it is
  // refused for its location alone.
  std::memcpy(moved.data() + 599 * 2048, moved.data() + 256 * 2048, 2048);
  std::vector<unsigned char> vat_wrong_type = udf_disc::image(vat);
  // Byte 27 holds the file type, 248 for a VAT. The tag is sealed again afterwards, so that the
  // type is the one thing wrong and not the CRC as well.
  vat_wrong_type[599 * 2048 + 27] = 4;
  udf_disc::seal_tag(vat_wrong_type.data() + 599 * 2048, 266, 42);
  std::vector<unsigned char> vat_without_anchor = udf_disc::image(vat);
  // The VAT at 599 stays valid; this shows that it counts only together with an anchor at 256.
  std::memset(vat_without_anchor.data() + 256 * 2048, 0, 2048);

  struct length_case {
    const char* what;
    std::vector<unsigned char> bytes;
    std::uint32_t sectors;
    bool confirmed;
  };
  // The image keeps its 600 sectors while the claimed length varies. A claim of 599 looks at 598
  // and 342, and one of 601 at 600 and 344, where no anchor stands. With 256 sectors, sector 256
  // is already outside the disc and N-257 would fall below zero.
  const length_case cases[] = {
      {"anchors at N-1 and N-257", udf_disc::image({}), 600, true},
      {"anchor at N-1", udf_disc::image(last_only), 600, true},
      {"anchor at N-257", udf_disc::image(before_end_only), 600, true},
      {"anchor at 256 and a VAT at N-1", udf_disc::image(vat), 600, true},
      {"anchor at 256 alone", udf_disc::image(start_only), 600, false},
      {"one sector short", udf_disc::image(last_only), 599, false},
      {"one sector long", udf_disc::image(last_only), 601, false},
      {"bad checksum", bad_checksum, 600, false},
      {"bad CRC", bad_crc, 600, false},
      {"anchor recorded elsewhere", moved, 600, false},
      {"file entry that is not a VAT", vat_wrong_type, 600, false},
      {"VAT without the anchor at 256", vat_without_anchor, 600, false},
      {"no more than 256 sectors", udf_disc::image(last_only), 256, false},
  };
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.what);
    open_disc(c.bytes);
    EXPECT_EQ(udf_length_confirmed(c.sectors), c.confirmed);
  }
}

TEST(udf_label, cs0_dstrings_in_compression_8_and_16) {
  struct label_case {
    const char* what;
    unsigned char compression;
    std::vector<unsigned char> bytes;
    int used;  // the length byte; -1: 1 + the bytes
    std::string text;
  };
  // 126 is the most a 128-byte field can hold: one byte goes to the compression and the last one
  // to the length.
  std::vector<unsigned char> long_label(126, 'L');
  // Characters that code page 1252 lacks, control characters and NUL each become one underscore.
  // The euro sign U+20AC has a place there and becomes 0x80. In compression 16 a surrogate pair
  // counts as one character, and a byte left without its partner is dropped.
  const label_case cases[] = {
      {"8", 8, {'M', 'y', ' ', 'D', 'i', 's', 'c'}, -1, "My Disc"},
      {"8, Latin-1", 8, {'C', 'a', 'f', 0xE9}, -1, "Caf\xE9"},
      {"16, Latin", 16, udf_disc::utf16(u"LinuxUDF"), -1, "LinuxUDF"},
      {"16, in code page 1252", 16, udf_disc::utf16(u"Stra\u00DFe \u20AC"), -1,
       "Stra\xDF"
       "e \x80"},
      {"16, outside the code page", 16, udf_disc::utf16(u"A\u4E2D\u0101B"), -1, "A__B"},
      {"16, a surrogate pair is one character", 16, udf_disc::utf16(u"x\xD83D\xDE00y"), -1, "x_y"},
      {"control characters", 8, {'a', 0x01, 'b', 0x7F}, -1, "a_b_"},
      {"16, a NUL", 16, udf_disc::utf16(std::u16string(u"a\0b", 3)), -1, "a_b"},
      {"long", 8, long_label, -1, std::string(126, 'L')},
      {"length byte past the field", 8, long_label, 200, std::string(126, 'L')},
      {"empty", 8, {}, 0, ""},
      {"unknown compression", 254, {'a', 'b'}, -1, ""},
      {"16, an odd byte left over", 16, {0, 'a', 0}, -1, "a"},
  };
  for (const label_case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char field[128] = {};
    field[0] = c.compression;
    std::memcpy(field + 1, c.bytes.data(), std::min<std::size_t>(c.bytes.size(), 126));
    // The length byte counts the compression byte too: "My Disc" has 7 characters and gets 8. The
    // case with 200 claims more than the field holds, and the decoder must stop at the 126
    // characters there are.
    field[127] = static_cast<unsigned char>(c.used >= 0 ? c.used : 1 + c.bytes.size());
    char out[udf_label_size];
    decode_dstring(field, sizeof field, out, sizeof out);
    EXPECT_EQ(std::string(out), c.text);
  }
}

TEST_F(udf, default_names_follow_the_label_rules) {
  struct name_case {
    const char* what;
    unsigned char compression;
    std::vector<unsigned char> label;
    bool split;
    const char* name;
  };
  // The name ends at the first space, so a label that starts with one leaves nothing and falls
  // back to CD, as an empty label does. Characters a file name cannot hold become underscores. A
  // device name gets its underscore before the extension, as in lpt1_.x. A null name marks the
  // expectation that is put together at the comparison.
  const name_case cases[] = {
      {"up to the first space", 8, {'M', 'Y', ' ', 'U', 'D', 'F'}, false, "MY.ISO"},
      {"split", 8, {'M', 'Y', ' ', 'U', 'D', 'F'}, true, "MY.I"},
      {"16", 16, udf_disc::utf16(u"Zwei \u00C4"), false, "Zwei.ISO"},
      {"16 outside the code page", 16, udf_disc::utf16(u"\u4E2D\u6587"), false, "__.ISO"},
      {"unfit for a name", 8, {'a', '*', 'b', '?', 'c', ':'}, false, "a_b_c_.ISO"},
      {"device name", 16, udf_disc::utf16(u"CON"), false, "CON_.ISO"},
      {"device name with extension", 8, {'l', 'p', 't', '1', '.', 'x'}, false, "lpt1_.x.ISO"},
      {"empty", 8, {}, false, "CD.ISO"},
      {"empty, split", 8, {}, true, "DVD.I"},
      {"leading space", 8, {' ', 'X'}, false, "CD.ISO"},
      {"long", 8, std::vector<unsigned char>(126, 'L'), false, nullptr},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.what);
    udf_disc::layout l;
    l.compression = c.compression;
    l.label = c.label;
    insert_disc('E', udf_disc::image(l));
    // settle stops once the name and length are decided, so no image is written for these cases.
    auto r = test_disc::settle(c.split ? std::vector<std::string>{"e", "-s"}
                                       : std::vector<std::string>{"e"});
    // An empty status means that the run was not ended and could go on to copy.
    EXPECT_EQ(r.status, std::nullopt) << r.err;
    EXPECT_EQ(r.out, "UDF disc, 600 sectors.\n");
    EXPECT_EQ(disc_format, 'D');
    EXPECT_EQ(total_sectors, 600u);
    EXPECT_STREQ(image_name, c.name ? c.name : (std::string(126, 'L') + ".ISO").c_str());
  }
}

// The label and date come from the reserve copy of the volume descriptor
// sequence when the main one cannot be read or is not valid.
TEST_F(udf, the_reserve_sequence_stands_in_for_the_main_one) {
  struct reserve_case {
    const char* what;
    bool unreadable;  // the main sequence's reads fail
    bool spoilt;      // its tags' checksums are wrong
  };
  const reserve_case cases[] = {
      {"main sequence unreadable", true, false},
      {"main sequence's tags spoilt", false, true},
  };
  for (const reserve_case& c : cases) {
    SCOPED_TRACE(c.what);
    udf_disc::layout l;
    // Away from sector 32 the builder writes a second copy of the sequence, here at 400 to 402,
    // with tags sealed for those places, and points the anchors at it.
    l.reserve_sector = 400;
    l.label = {'R', 'E', 'S', 'E', 'R', 'V', 'E'};
    std::vector<unsigned char> bytes = udf_disc::image(l);
    // Inverts the checksum byte of the tags in sectors 32 to 34; their bodies stay as they were
    // and the copies at 400 remain valid.
    if (c.spoilt)
      for (std::size_t k = 0; k < 3; ++k) bytes[(udf_disc::sequence_sector + k) * 2048 + 4] ^= 0xFF;
    insert_disc('E', bytes);
    if (c.unreadable) host_test::fail_sectors('E', udf_disc::sequence_sector, 3);
    auto r = test_disc::settle({"e"});
    EXPECT_EQ(r.status, std::nullopt) << r.err;
    EXPECT_STREQ(image_name, "RESERVE.ISO");
    // 2001 and 6 are the layout's default year and second, so the date must have been read as well
    // as the label.
    EXPECT_EQ(udf_recorded.wYear, 2001);
    EXPECT_EQ(udf_recorded.wSecond, 6);
  }
}

TEST_F(udf, whole_run_images_the_disc_stamped_with_the_recording_date) {
  udf_disc::layout l;
  std::vector<unsigned char> disc = udf_disc::image(l);
  insert_disc('E', disc);
  test_support::run_result r = run({"e"});
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match only at the start, so this tests for a prefix and lets
  // progress output follow. The size is 600 * 2048 bytes.
  EXPECT_EQ(r.out.rfind("UDF disc, 600 sectors.\nWriting \"MY.ISO\"; size: 1,228,800\n", 0), 0u)
      << r.out;
  EXPECT_EQ(test_support::file_bytes(folder_ / "MY.ISO"), disc);
  // 3 February 2001 04:05:06, the recorded fields taken as UTC.
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "MY.ISO").c_str(), &st), 0);
  // The recorded time zone of 60 minutes is left out of account; applying it would give a time
  // 3600 seconds earlier.
  EXPECT_EQ(st.st_mtime, 981173106);
}

TEST_F(udf, vat_disc_with_its_length_from_the_drive) {
  udf_disc::layout l;
  // Without the anchor at 343, and with the VAT in the last sector instead of an anchor, the
  // length rests on the VAT and the anchor at 256.
  l.anchor_before_end = false;
  l.vat = true;
  l.label = udf_disc::utf16(u"WORM");
  l.compression = 16;
  std::vector<unsigned char> disc = udf_disc::image(l);
  insert_disc('E', disc);
  test_support::run_result r = run({"e"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test_support::file_bytes(folder_ / "WORM.ISO"), disc);
}

TEST_F(udf, without_a_usable_length_the_run_ends_with_its_cause) {
  udf_disc::layout l;
  insert_disc('E', udf_disc::image(l));
  host_test::fail_file_size('E');
  test_support::run_result r = run({"e"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "ERROR: UDF disc, but the drive does not tell its length: it cannot be imaged.\n");
  // The refusal comes before the line that announces the disc, so standard output stays empty.
  EXPECT_EQ(r.out, "");

  // The drive's length beats the file's, and no anchor stands at its end.
  insert_disc('E', udf_disc::image(l));
  // A length of 1000 sectors puts the anchors at 999 and 743, both past the 600 sectors the image
  // has.
  host_test::set_disc_length('E', 1000 * 2048);
  r = run({"e"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "ERROR: UDF disc, but no anchor of its volume confirms the drive's length of 1,000 "
            "sectors: it cannot be imaged.\n");
  // A refused disc must leave no image file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "MY.ISO"));
}

TEST_F(udf, the_drive_length_decides_the_image_length) {
  // A disc whose file holds 50 sectors more than the volume; the disk length
  // is the volume's.
  udf_disc::layout l;
  std::vector<unsigned char> disc = udf_disc::image(l);
  std::vector<unsigned char> longer = disc;
  // The file now has 650 sectors. Taking its size as the length would look for anchors at 649 and
  // 393 and find none.
  longer.resize(longer.size() + 50 * 2048, 0x55);
  insert_disc('E', longer);
  host_test::set_disc_length('E', disc.size());
  test_support::run_result r = run({"e"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test_support::file_bytes(folder_ / "MY.ISO"), disc);
  // The lead-out serves when the disk length fails.
  insert_disc('E', longer);
  // The lead-out is the first sector after the data, so 600 means sectors 0 to 599.
  host_test::set_toc('E', {{host_test::data_track, 0}}, 600);
  // Removes the first run's image, so that the comparison below can pass only on what the second
  // run writes.
  std::filesystem::remove(folder_ / "MY.ISO");
  r = run({"e"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test_support::file_bytes(folder_ / "MY.ISO"), disc);
}

TEST_F(udf, a_bridge_disc_is_imaged_by_its_iso_9660_descriptor) {
  // ISO 9660 at 16, the UDF sequence after it: the descriptor's size and
  // label win, and the drive is not asked for a length.
  test_disc::descriptor d;
  // 300 differs from the 600 sectors of the disc, so the size of the image tells which length was
  // used.
  d.space_size = 300;
  std::vector<unsigned char> disc = udf_disc::image({});
  // 17 sectors are the fewest that contain sector 16, the one sector taken from this image.
  std::vector<unsigned char> iso = test_disc::image_with(d, 17);
  std::memcpy(disc.data() + 16 * 2048, iso.data() + 16 * 2048, 2048);
  insert_disc('E', disc);
  host_test::set_disc_length('E', 1);  // would refuse the disc if it were asked
  test_support::run_result r = run({"e"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("UDF"), std::string::npos);
  std::vector<unsigned char> image = test_support::file_bytes(folder_ / "TESTDISC.ISO");
  // Only the first 300 sectors are expected, under the name from the ISO 9660 label and not
  // MY.ISO.
  EXPECT_EQ(image, std::vector<unsigned char>(disc.begin(), disc.begin() + 300 * 2048));
}

}  // namespace
