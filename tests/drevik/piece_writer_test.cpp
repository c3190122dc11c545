// Writing an image file: existence prompt, resume, retries, pause and abort.
#include <gtest/gtest.h>

#include <cstdlib>

#include "imager/console/console.h"
#include "imager/image_file.h"
#include "imager/pieces.h"
#include "imager/run_state.h"
#include "platform/host/test_console.h"
#include "platform/host/test_device_control.h"
#include "platform/host/test_drives.h"
#include "platform/host/test_keyboard.h"
#include "test_disc.h"

namespace {

constexpr int esc = 27;
using test_disc::stamp_unix;

class piece_writer : public test_disc::piece_test {
 protected:
  // An existing image: the disc's sectors with the given ones spoilt.
  std::vector<unsigned char> spoilt(std::size_t bytes, std::uint32_t first, std::uint32_t count) {
    std::vector<unsigned char> file(disc_.begin(), disc_.begin() + std::min(bytes, disc_.size()));
    file.resize(bytes, 0xEE);
    for (std::size_t i = std::size_t{first} * 2048;
         i < std::min(file.size(), std::size_t{first + count} * 2048); ++i)
      file[i] = 0xEE;
    return file;
  }
};

const char prompt[] =
    "\"DISC.ISO\" already exists.\nPress 'O' to overwrite, 'R' to resume, anything else to "
    "exit.\n";

TEST_F(piece_writer, new_file_is_the_disc_stamped_with_its_date) {
  EXPECT_EQ(write(), status_done);
  EXPECT_EQ(out, "Writing \"DISC.ISO\"; size: 204,800\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(image(), disc_);
  EXPECT_EQ(image_mtime(), stamp_unix);
  // One read per chunk, on from the last: 3 of 32 sectors and one of 4.
  auto counts = host_test::device_counts_now();
  EXPECT_EQ(counts.reads, 4u);
  EXPECT_EQ(counts.seeks, 0u);
  EXPECT_EQ(counts.last_read, 96u * 2048);
  EXPECT_EQ(counts.last_read_bytes, 4u * 2048);
}

TEST_F(piece_writer, existence_prompt_answers) {
  struct answer_case {
    const char* what;
    std::vector<int> codes;  // typed when asked
    exit_status status;
    bool rewritten;  // the spoilt first sectors are the disc's again
  };
  const answer_case cases[] = {
      {"O", {'O'}, status_done, true},    {"o", {'o'}, status_done, true},
      {"R", {'R'}, status_done, false},   {"r", {'r'}, status_done, false},
      {"Q", {'Q'}, status_kept, false},   {"Enter", {'\r'}, status_kept, false},
      {"ESC", {esc}, status_kept, false}, {"no key", {}, status_kept, false},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> before = spoilt(disc_.size(), 0, 2);
    write_file("DISC.ISO", before);
    for (int code : c.codes) host_test::type_key_when_asked(code);
    EXPECT_EQ(write(), c.status);
    if (c.status == status_kept) {
      EXPECT_EQ(out, prompt);
      EXPECT_EQ(image(), before);
    } else {
      EXPECT_EQ(out, std::string(prompt) + "Writing \"DISC.ISO\"; size: 204,800\n");
      EXPECT_EQ(image() == disc_, c.rewritten);
      EXPECT_EQ(image_mtime(), stamp_unix);
    }
  }
  // An arrow key answers with its first code; the second stays unread.
  write_file("DISC.ISO", disc_);
  host_test::type_two_code_key_when_asked(0xE0, 0x48);
  EXPECT_EQ(write(), status_kept);
  EXPECT_EQ(host_test::keys_waiting(), 1u);
}

// -o and -k answer the existence question: nothing is asked or read.
TEST_F(piece_writer, command_line_answers_ask_nothing) {
  const std::pair<preset_answer, bool> cases[] = {{preset_answer::overwrite, true},
                                                  {preset_answer::resume, false}};
  for (const auto& [answer, rewritten] : cases) {
    SCOPED_TRACE(rewritten);
    std::vector<unsigned char> before = spoilt(disc_.size(), 0, 2);
    write_file("DISC.ISO", before);
    existing_answer = answer;
    EXPECT_EQ(write(), status_done);
    EXPECT_EQ(out, "Writing \"DISC.ISO\"; size: 204,800\n");
    EXPECT_EQ(image() == disc_, rewritten);
    EXPECT_EQ(host_test::keys_taken(), 0u);
  }
}

// O replaces the older image whole: its later pieces, checksum files and
// the maps of this piece and the later ones go, and a line names them.
TEST_F(piece_writer, overwrite_removes_the_older_images_other_files) {
  split_mode = true;
  std::strcpy(image_name, "b.iso");
  place_piece_letter();
  *piece_letter = 'A';
  for (const char* name : {"b.isoA", "b.isoB", "b.isoC", "b.iso.md5", "b.iso.sha1", "b.isoA.map",
                           "b.isoC.map", "other.iso"})
    write_file(name, {1, 2, 3});
  host_test::type_key_when_asked('o');
  EXPECT_EQ(write(), status_done);
  EXPECT_NE(out.find("Removed the older image's files \"b.isoB\", \"b.isoC\", \"b.iso.md5\", "
                     "\"b.iso.sha1\", \"b.isoA.map\", \"b.isoC.map\".\nWriting \"b.isoA\""),
            std::string::npos)
      << out;
  for (const char* gone : {"b.isoB", "b.isoC", "b.iso.md5", "b.iso.sha1", "b.isoA.map"})
    EXPECT_FALSE(std::filesystem::exists(folder_ / gone)) << gone;
  EXPECT_TRUE(std::filesystem::exists(folder_ / "other.iso"));
  EXPECT_EQ(image(), disc_);

  // A one-file image: its checksum files and map; a resume removes nothing.
  split_mode = false;
  std::strcpy(image_name, "DISC.ISO");
  write_file("DISC.ISO", disc_);
  for (const char* name : {"DISC.ISO.md5", "DISC.ISO.sha1"}) write_file(name, {1});
  host_test::type_key_when_asked('r');
  EXPECT_EQ(write(), status_done);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "DISC.ISO.md5"));
  host_test::type_key_when_asked('O');
  EXPECT_EQ(write(), status_done);
  EXPECT_NE(out.find("Removed the older image's files \"DISC.ISO.md5\", \"DISC.ISO.sha1\".\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(folder_ / "DISC.ISO.sha1"));
}

// A resume without -r of a file whose map lists sectors not read is refused
// with status 6, and the message says how to read them: a rescue resumed,
// or, where they are all bad, a retry pass. A map that calls every sector
// finished is no obstacle.
TEST_F(piece_writer, resume_without_rescue_of_a_file_with_unread_sectors) {
  std::vector<unsigned char> holed = disc_;
  std::fill_n(holed.begin() + 40 * 2048, 2048, 0);
  struct map_case {
    const char* map;
    exit_status status;
    const char* err;
  };
  const map_case cases[] = {
      {"0x0 + 1\n0x0 0x14000 +\n0x14000 0x800 -\n0x14800 0x1D800 +\n", status_damaged,
       "ERROR: \"DISC.ISO.map\" lists 1 sector to read again: add -r1 to read it again.\n"},
      {"0x0 + 1\n0x0 0x14000 +\n0x14000 0x1000 -\n0x15000 0x1D000 +\n", status_damaged,
       "ERROR: \"DISC.ISO.map\" lists 2 sectors to read again: add -r1 to read them again.\n"},
      {"0x0 * 1\n0x0 0x14000 +\n0x14000 0x800 *\n0x14800 0x1D800 +\n", status_damaged,
       "ERROR: \"DISC.ISO.map\" lists 1 sector that could not be read: add -r to resume the "
       "rescue.\n"},
      {"0x0 + 1\n0x0 0x32000 +\n", status_done, ""},
  };
  for (const map_case& c : cases) {
    SCOPED_TRACE(c.map);
    write_file("DISC.ISO", c.status == status_damaged ? holed : disc_);
    write_file("DISC.ISO.map", std::vector<unsigned char>(c.map, c.map + std::strlen(c.map)));
    host_test::type_key_when_asked('r');
    EXPECT_EQ(write(), c.status);
    EXPECT_EQ(err, c.err);
    if (c.status == status_damaged) {
      EXPECT_EQ(image(), holed);
    }
  }
}

TEST_F(piece_writer, resume_rewrites_the_last_32_whole_sectors) {
  struct resume_case {
    const char* what;
    std::size_t bytes;         // existing file
    std::uint32_t kept_first;  // sectors before the resume point that stay as they are
  };
  const resume_case cases[] = {
      {"empty", 0, 0},
      {"10 sectors", 10 * 2048, 0},
      {"32 sectors", 32 * 2048, 0},
      {"40 sectors", 40 * 2048, 8},
      {"partial last sector", 50 * 2048 + 1000, 18},
      {"complete", 100 * 2048, 68},
  };
  for (const resume_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file's tail from the resume point is spoilt, and so is every kept
    // sector that the resume does not compare with the disc: those before
    // the last 32 kept ones, but for sector 16.
    std::uint32_t whole = static_cast<std::uint32_t>(c.bytes / 2048);
    std::uint32_t compared = c.kept_first > 32 ? c.kept_first - 32 : 0;
    std::vector<unsigned char> file = spoilt(c.bytes, c.kept_first, whole - c.kept_first);
    std::fill_n(file.begin(), std::ptrdiff_t{compared} * 2048, 0xEE);
    if (compared > 16) std::copy_n(disc_.begin() + 16 * 2048, 2048, file.begin() + 16 * 2048);
    write_file("DISC.ISO", file);
    host_test::clear_device_counts();
    host_test::type_key_when_asked('r');
    EXPECT_EQ(write(), status_done);
    std::vector<unsigned char> expected = disc_;
    std::copy_n(file.begin(), std::ptrdiff_t{compared} * 2048, expected.begin());
    EXPECT_EQ(image(), expected);
    // The comparison reads the kept sectors before the resume point and goes
    // on into the copy without a seek.
    EXPECT_EQ(host_test::device_counts_now().last_seek, std::uint64_t{compared} * 2048);
    EXPECT_EQ(image_mtime(), stamp_unix);
  }
}

TEST_F(piece_writer, resumed_file_longer_than_the_image_is_cut_back) {
  for (std::uint32_t sectors : {110u, 200u}) {
    SCOPED_TRACE(sectors);
    write_file("DISC.ISO", spoilt(sectors * 2048, 100, sectors - 100));
    host_test::type_key_when_asked('R');
    EXPECT_EQ(write(), status_done);
    EXPECT_EQ(image(), disc_);
    EXPECT_EQ(image_mtime(), stamp_unix);
  }
}

TEST_F(piece_writer, resumed_longer_file_has_the_images_last_sectors_read_again) {
  // The image's last 32 sectors are spoilt as well as the file's tail.
  for (std::uint32_t sectors : {132u, 133u, 200u}) {
    SCOPED_TRACE(sectors);
    write_file("DISC.ISO", spoilt(sectors * 2048, 68, sectors - 68));
    host_test::clear_device_counts();
    host_test::type_key_when_asked('r');
    EXPECT_EQ(write(), status_done);
    EXPECT_EQ(image(), disc_);
    // The 32 kept sectors before them are compared first, read on without a seek.
    EXPECT_EQ(host_test::device_counts_now().last_seek, 36u * 2048);
  }
}

TEST_F(piece_writer, size_lines_and_piece_lengths) {
  struct size_case {
    bool split;
    std::uint32_t total, start;
    const char* size;
  };
  const size_case cases[] = {
      {true, 524288, 0, "536,932,352"},
      {true, 524288, 262144, "536,870,912"},
      {true, 262145, 0, "536,872,960"},
      {true, 262145, 262144, "2,048"},
      {true, 262174, 0, "536,932,352"},
      {false, 2097151, 0, "4,294,965,248"},
      {false, 2097152, 0, "4,294,967,296"},
      {false, 2109375, 0, "4,320,000,000"},
      {false, 4294967295u, 0, "8,796,093,020,160"},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.size);
    split_mode = c.split;
    total_sectors = c.total;
    std::filesystem::remove(folder_ / image_name);
    // The first read fails and ESC ends the piece after its size line.
    host_test::fail_reads(1);
    host_test::type_key_when_asked(esc);
    EXPECT_EQ(write(c.start), status_aborted);
    EXPECT_EQ(out, std::string("Writing \"DISC.ISO\"; size: ") + c.size + "\n");
    EXPECT_EQ(host_test::device_counts_now().last_read, std::uint64_t{c.start} * 2048);
  }
}

TEST_F(piece_writer, last_chunk_of_a_full_piece_holds_thirty_sectors) {
  // A sparse disc and a resumed piece whose second chunk is its last.
  std::string big = (folder_ / "big.iso").string();
  ASSERT_EQ(std::system(("truncate -s " + std::to_string(524288ull * 2048) + " " + big).c_str()),
            0);
  host_test::add_drive('F', DRIVE_CDROM, big);
  CloseHandle(disc_handle);
  disc_handle = open_source("//./F:");
  split_mode = true;
  total_sectors = 524288;
  std::strcpy(image_name, "BIG.IA");
  ASSERT_EQ(std::system("truncate -s 536870912 BIG.IA"), 0);  // 262,144 sectors
  host_test::type_key_when_asked('r');
  host_test::clear_device_counts();
  EXPECT_EQ(write(0), status_done);
  auto counts = host_test::device_counts_now();
  // Sector 16 and the 32 kept sectors from 262,080 compared with the disc,
  // then the copy: 32 sectors from 262,112, then the last 30.
  EXPECT_EQ(counts.reads, 4u);
  EXPECT_EQ(counts.last_read, 262144ull * 2048);
  EXPECT_EQ(counts.last_read_bytes, 30u * 2048);
  EXPECT_EQ(std::filesystem::file_size(folder_ / "BIG.IA"), 262174ull * 2048);
}

TEST_F(piece_writer, read_errors_are_retried_until_the_user_aborts) {
  // A key other than ESC reads the same sectors again.
  host_test::fail_reads(2);
  host_test::type_key_when_asked(' ');
  host_test::type_two_code_key_when_asked(0, 0x3B);  // F1: both codes taken
  EXPECT_EQ(write(), status_done);
  EXPECT_EQ(image(), disc_);
  EXPECT_EQ(host_test::device_counts_now().reads, 6u);
  EXPECT_EQ(host_test::keys_waiting(), 0u);

  // ESC keeps what was written, without the date; so does a run without a
  // keyboard.
  for (bool keyboard : {true, false}) {
    SCOPED_TRACE(keyboard);
    std::filesystem::remove(folder_ / image_name);
    host_test::fail_sectors('E', 70, 1);
    if (keyboard) host_test::type_key_when_asked(esc);
    EXPECT_EQ(write(), status_aborted);
    EXPECT_EQ(image(), disc_sectors(0, 64));
    EXPECT_NE(image_mtime(), stamp_unix);
  }
}

TEST_F(piece_writer, short_writes_move_back_and_write_the_whole_chunk_again) {
  host_test::limit_writes({1000, 0x10000, 5});
  host_test::type_key_when_asked('x');
  host_test::type_key_when_asked('y');
  EXPECT_EQ(write(), status_done);
  EXPECT_EQ(image(), disc_);

  std::filesystem::remove(folder_ / image_name);
  host_test::limit_writes({0x10000, 2048});
  host_test::type_key_when_asked(esc);
  EXPECT_EQ(write(), status_aborted);
  EXPECT_EQ(image(), disc_sectors(0, 33));
}

// ESC at a read error tells what the file keeps and how to go on, also
// when the disc was taken out; without a keyboard the error names the
// sector that does not read.
TEST_F(piece_writer, read_error_abort_says_what_is_kept) {
  for (bool gone : {false, true}) {
    for (bool keyboard : {true, false}) {
      SCOPED_TRACE(std::string(gone ? "disc taken out, " : "bad sector, ") +
                   (keyboard ? "ESC" : "no keyboard"));
      std::filesystem::remove(folder_ / image_name);
      if (gone) {
        host_test::answer_drive_status('E');
        host_test::take_disc_out_after('E', 2);  // after sectors 0-31 and 32-63
      } else {
        host_test::fail_sectors('E', 70, 1);
      }
      if (keyboard) host_test::type_key_when_asked(esc);
      EXPECT_EQ(write(), status_aborted);
      EXPECT_EQ(out,
                "Writing \"DISC.ISO\"; size: 204,800\n\"DISC.ISO\" keeps 64 sectors; R (or -k) in "
                "the next run resumes it.\n");
      EXPECT_EQ(err, keyboard ? ""
                     : gone   ? "ERROR: Cannot read sector 64 of E:.\n"
                              : "ERROR: Cannot read sector 70 of E:.\n");
      host_test::reset_drives();
      use_disc(disc_);
    }
  }
  // ESC at a pause says nothing more.
  std::filesystem::remove(folder_ / image_name);
  test_disc::poll_after_every_chunk();
  host_test::type_key('p', 1);
  host_test::type_key_when_asked(esc);
  EXPECT_EQ(write(), status_aborted);
  EXPECT_EQ(out, "Writing \"DISC.ISO\"; size: 204,800\n");
}

// A seek of the image file that fails is a write error: the prompt, then
// the seek and the write again, so that no chunk lands at the old place;
// ESC writes nothing.
TEST_F(piece_writer, a_failed_seek_is_a_write_error) {
  const std::vector<unsigned char> zeros(4 * 2048, 0);
  const std::vector<unsigned char> data(2048, 0x5A);
  for (bool retried : {true, false}) {
    SCOPED_TRACE(retried);
    write_file("seek.img", zeros);
    image_file f;
    ASSERT_TRUE(image_open(f, "seek.img", false, true));
    f.position = 2048;  // the handle stands at 0: sector 3 needs a seek
    host_test::fail_seeks(1);
    host_test::type_key_when_asked(retried ? 'x' : esc);
    EXPECT_EQ(image_write(f, 3, data.data(), 1), retried);
    image_close(f);
    std::vector<unsigned char> want = zeros;
    if (retried) std::copy(data.begin(), data.end(), want.begin() + 3 * 2048);
    EXPECT_EQ(test_support::file_bytes(folder_ / "seek.img"), want);
    EXPECT_EQ(host_test::keys_waiting(), 0u);
  }
}

TEST_F(piece_writer, a_key_pauses_after_the_chunk_is_written) {
  // Seen by the second poll, after the second chunk: continued, then aborted.
  test_disc::poll_after_every_chunk();
  host_test::type_key('p', 1);
  host_test::type_key_when_asked('c');
  EXPECT_EQ(write(), status_done);
  EXPECT_EQ(image(), disc_);
  EXPECT_EQ(host_test::keys_taken(), 2u);

  std::filesystem::remove(folder_ / image_name);
  test_disc::poll_after_every_chunk();
  host_test::type_key('p', 1);
  host_test::type_key_when_asked(esc);
  EXPECT_EQ(write(), status_aborted);
  EXPECT_EQ(image(), disc_sectors(0, 64));
}

TEST_F(piece_writer, a_file_that_cannot_be_created_ends_with_four) {
  std::strcpy(image_name, "missing/DISC.ISO");
  EXPECT_EQ(write(), status_cannot_write);
  EXPECT_EQ(err, "ERROR: \"missing/DISC.ISO\" could not be created.\n");
  EXPECT_EQ(out, "");
}

// What the console shows when the piece is done, and when it was aborted.
using piece_writer_screen = test_disc::on_console<piece_writer>;

TEST_F(piece_writer_screen, done_piece_leaves_a_blank_line_where_the_prompt_was) {
  // The existence prompt's two lines on the console, the cursor below them.
  write_file("DISC.ISO", disc_);
  _cputs("\"DISC.ISO\" already exists.\r\nPress 'O' to overwrite ...\r\n");
  host_test::type_key_when_asked('o');
  EXPECT_EQ(write(), status_done);
  EXPECT_EQ(row(0), std::string(80, ' '));
  EXPECT_EQ(row(1), std::string(80, ' '));
  COORD cursor = host_test::console_cursor();
  EXPECT_EQ(cursor.X, 0);
  EXPECT_EQ(cursor.Y, 0);
  CONSOLE_CURSOR_INFO shape = host_test::console_cursor_info();
  EXPECT_TRUE(shape.bVisible);
  EXPECT_EQ(shape.dwSize, 10u);
}

TEST_F(piece_writer_screen, abort_leaves_the_progress_line_and_the_prompt) {
  host_test::fail_sectors('E', 40, 1);
  host_test::type_key_when_asked(esc);
  EXPECT_EQ(write(), status_aborted);
  // 32 of 100 sectors: 32.0 %, 16 full cells, 68 sectors left.
  std::string bar = " 32.0% [" + std::string(16, '\xDB') + std::string(34, '.') + "]  68";
  EXPECT_EQ(row(0), bar + std::string(80 - bar.size(), ' '));
  std::string prompt_line = "Read error: press ESC to abort, anything else to try again.";
  EXPECT_EQ(row(1), prompt_line + std::string(80 - prompt_line.size(), ' '));
  COORD cursor = host_test::console_cursor();
  EXPECT_EQ(cursor.X, 0);
  EXPECT_EQ(cursor.Y, 2);
  EXPECT_TRUE(host_test::console_cursor_info().bVisible);
}

// A disc taken out is no bad sector: the question says so.
TEST_F(piece_writer_screen, read_error_question_tells_a_drive_that_is_not_ready) {
  host_test::answer_drive_status('E');
  host_test::take_disc_out_after('E', 1);
  host_test::type_key_when_asked(esc);
  EXPECT_EQ(write(), status_aborted);
  std::string prompt_line =
      "Read error, drive not ready: press ESC to abort, anything else to try again.";
  EXPECT_EQ(row(1), prompt_line + std::string(80 - prompt_line.size(), ' '));
}

TEST_F(piece_writer_screen, retried_read_erases_the_prompt_and_draws_on_the_progress_line) {
  host_test::fail_reads(1);
  host_test::type_key_when_asked(' ');
  host_test::fail_sectors('E', 96, 1);
  host_test::type_key_when_asked(esc);
  ascii_bar = true;
  EXPECT_EQ(write(), status_aborted);
  ascii_bar = false;
  // 96 %: 48 cells of '#'; the first prompt was blanked and the second one
  // stands on the same line below the bar.
  std::string bar = " 96.0% [" + std::string(48, '#') + "..]   4";
  EXPECT_EQ(row(0), bar + std::string(80 - bar.size(), ' '));
  EXPECT_EQ(row(1).rfind("Read error: press ESC to abort, anything else to try again.", 0), 0u);
  EXPECT_EQ(row(2), std::string(80, ' '));
  EXPECT_EQ(host_test::console_cursor().Y, 2);
}

}  // namespace
