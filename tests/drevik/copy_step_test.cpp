// The copy step: chunks in either direction, the answers to a failed read,
// the observers, and what is read and written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imager/copy_step.h"
#include "imager/image_file.h"
#include "platform/host/test_drives.h"
#include "platform/host/test_keyboard.h"
#include "test_disc.h"

namespace {

// What the observers saw: one "first+count" word per chunk, '!' after one
// whose read failed, and the chunks' bytes.
std::string chunks_seen;
std::vector<unsigned char> bytes_seen;
int chunks_to_abort_after = -1;  // after_chunk ends the copy at this chunk; -1 never

void seen_before(void*, std::uint32_t, std::uint32_t) { chunks_seen += "<"; }

bool seen_after(void*, std::uint32_t first, std::uint32_t count, bool read) {
  chunks_seen += std::to_string(first) + "+" + std::to_string(count) + (read ? " " : "! ");
  bytes_seen.insert(bytes_seen.end(), sector_buf, sector_buf + std::size_t{count} * 2048);
  return chunks_to_abort_after-- != 0;
}

const copy_observers observed{.before_chunk = seen_before, .after_chunk = seen_after};

class copy_step : public test_disc::piece_test {
 protected:
  void SetUp() override {
    piece_test::SetUp();
    chunks_seen.clear();
    bytes_seen.clear();
    chunks_to_abort_after = -1;
    ASSERT_TRUE(image_open(file_, "OUT.ISO", true, true));
    file_.start = 0;
    file_.length = 100;
  }
  void TearDown() override {
    if (file_.handle != INVALID_HANDLE_VALUE) image_close(file_);
    piece_test::TearDown();
  }
  copy_result copy(std::uint32_t first, std::uint32_t count, std::uint32_t chunk,
                   copy_direction direction, read_failure on_failure,
                   copy_kind kind = copy_kind::disc_to_image) {
    return copy_sectors({.first = first,
                         .count = count,
                         .chunk = chunk,
                         .direction = direction,
                         .kind = kind,
                         .on_failure = on_failure,
                         .file = &file_,
                         .observers = &observed});
  }
  std::vector<unsigned char> out_file() { return test_support::file_bytes(folder_ / "OUT.ISO"); }

  image_file file_;
};

TEST_F(copy_step, chunks_run_forward_or_backward_and_land_in_their_place) {
  struct direction_case {
    const char* what;
    std::uint32_t first, count, chunk;
    copy_direction direction;
    const char* chunks;
  };
  const direction_case cases[] = {
      {"forward", 0, 100, 32, copy_direction::forward, "<0+32 <32+32 <64+32 <96+4 "},
      {"backward", 0, 100, 32, copy_direction::backward, "<68+32 <36+32 <4+32 <0+4 "},
      {"backward sector by sector", 10, 5, 1, copy_direction::backward,
       "<14+1 <13+1 <12+1 <11+1 <10+1 "},
  };
  for (const direction_case& c : cases) {
    SCOPED_TRACE(c.what);
    chunks_seen.clear();
    copy_result r = copy(c.first, c.count, c.chunk, c.direction, read_failure::ask);
    EXPECT_EQ(r.status, status_done);
    EXPECT_EQ(r.done, c.count);
    EXPECT_EQ(r.failed_count, 0u);
    // '<' is before_chunk, then the chunk's after_chunk.
    EXPECT_EQ(chunks_seen, c.chunks);
    std::vector<unsigned char> written = out_file();
    ASSERT_GE(written.size(), std::size_t{c.first + c.count} * 2048);
    EXPECT_EQ(
        std::vector<unsigned char>(written.begin() + std::ptrdiff_t{c.first} * 2048,
                                   written.begin() + std::ptrdiff_t{c.first + c.count} * 2048),
        disc_sectors(c.first, c.count));
  }
}

TEST_F(copy_step, zeros_take_the_place_of_a_chunk_that_fails) {
  host_test::fail_sectors('E', 40, 1);
  copy_result r = copy(0, 100, 32, copy_direction::forward, read_failure::zeros);
  EXPECT_EQ(r.status, status_done);
  EXPECT_EQ(r.done, 100u);
  EXPECT_NE(chunks_seen.find("32+32! "), std::string::npos) << chunks_seen;
  std::vector<unsigned char> want = test_disc::with_zeros(disc_, {{32, 64}});
  EXPECT_EQ(out_file(), want);
  EXPECT_EQ(bytes_seen, want);
}

// Stop ends the copy at the failed chunk, which the after-chunk observer
// never sees; zeros, then the end, writes the failed chunk as zeros, lets
// the observer see it and ends after it. Each says where, in either
// direction.
TEST_F(copy_step, a_failed_read_ends_the_copy_under_stop_and_zeros_then_stop) {
  struct ending_case {
    const char* what;
    read_failure on_failure;
    std::uint32_t first, count, chunk;
    copy_direction direction;
    std::uint32_t done, failed_first, failed_count;
    const char* chunks;
    // The file: the disc's first file_sectors sectors, zeros in from .. to - 1.
    std::uint32_t file_sectors, zeros_from, zeros_to;
  };
  const ending_case cases[] = {
      {"stop", read_failure::stop, 0, 100, 32, copy_direction::forward, 32, 32, 32, "<0+32 <", 32,
       0, 0},
      // Sector by sector from 49: 49 down to 41 read, 40 fails.
      {"stop backward", read_failure::stop, 30, 20, 1, copy_direction::backward, 9, 40, 1,
       "<49+1 <48+1 <47+1 <46+1 <45+1 <44+1 <43+1 <42+1 <41+1 <", 50, 0, 41},
      {"zeros then stop", read_failure::zeros_then_stop, 0, 100, 32, copy_direction::forward, 64,
       32, 32, "<0+32 <32+32! ", 64, 32, 64},
      {"zeros then stop backward", read_failure::zeros_then_stop, 60, 20, 1,
       copy_direction::backward, 10, 70, 1,
       "<79+1 <78+1 <77+1 <76+1 <75+1 <74+1 <73+1 <72+1 <71+1 <70+1! ", 80, 0, 71},
  };
  host_test::fail_sectors('E', 40, 1);
  host_test::fail_sectors('E', 70, 1);
  for (const ending_case& c : cases) {
    SCOPED_TRACE(c.what);
    chunks_seen.clear();
    image_close(file_);
    ASSERT_TRUE(image_open(file_, "OUT.ISO", true, true));
    copy_result r = copy(c.first, c.count, c.chunk, c.direction, c.on_failure);
    EXPECT_EQ(r.status, status_done);
    EXPECT_EQ(r.done, c.done);
    EXPECT_EQ(r.failed_first, c.failed_first);
    EXPECT_EQ(r.failed_count, c.failed_count);
    EXPECT_EQ(chunks_seen, c.chunks);
    EXPECT_EQ(out_file(),
              test_disc::with_zeros(disc_sectors(0, c.file_sectors), {{c.zeros_from, c.zeros_to}}));
  }

  // Every read good: the whole run, and no failed chunk.
  chunks_seen.clear();
  copy_result r = copy(0, 30, 32, copy_direction::forward, read_failure::zeros_then_stop);
  EXPECT_EQ(r.status, status_done);
  EXPECT_EQ(r.done, 30u);
  EXPECT_EQ(r.failed_count, 0u);
}

TEST_F(copy_step, disc_only_writes_nothing_and_read_back_reads_the_file) {
  copy_result r =
      copy(10, 40, 32, copy_direction::forward, read_failure::ask, copy_kind::disc_only);
  EXPECT_EQ(r.status, status_done);
  EXPECT_EQ(bytes_seen, disc_sectors(10, 40));
  EXPECT_TRUE(out_file().empty());

  // Each file sector holds its number; the file starts at disc sector 10,
  // so disc sectors 20 to 63 are its sectors 10 to 53: backward, 22 to 53
  // first, then 10 to 21.
  std::vector<unsigned char> held(64 * 2048);
  for (std::size_t i = 0; i < held.size(); ++i) held[i] = static_cast<unsigned char>(i / 2048);
  ASSERT_TRUE(image_write(file_, 0, held.data(), 32));
  ASSERT_TRUE(image_write(file_, 32, held.data() + 32 * 2048, 32));
  file_.start = 10;
  host_test::clear_device_counts();
  bytes_seen.clear();
  r = copy(20, 44, 32, copy_direction::backward, read_failure::ask, copy_kind::read_back);
  EXPECT_EQ(r.status, status_done);
  std::vector<unsigned char> want(held.begin() + 22 * 2048, held.begin() + 54 * 2048);
  want.insert(want.end(), held.begin() + 10 * 2048, held.begin() + 22 * 2048);
  EXPECT_EQ(bytes_seen, want);
  EXPECT_EQ(host_test::device_counts_now().reads, 0u);
  EXPECT_EQ(out_file().size(), 64u * 2048);
}

TEST_F(copy_step, an_observer_or_esc_ends_the_copy_aborted) {
  chunks_to_abort_after = 1;
  copy_result r = copy(0, 100, 32, copy_direction::forward, read_failure::zeros);
  EXPECT_EQ(r.status, status_aborted);
  EXPECT_EQ(r.done, 32u);
  EXPECT_EQ(out_file(), disc_sectors(0, 64));

  // ask: the read-error prompt, answered with ESC.
  chunks_to_abort_after = -1;
  host_test::fail_sectors('E', 70, 1);
  host_test::type_key_when_asked(27);
  r = copy(0, 100, 32, copy_direction::forward, read_failure::ask);
  EXPECT_EQ(r.status, status_aborted);
  EXPECT_EQ(r.done, 64u);
}

}  // namespace
