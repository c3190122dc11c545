// Number formatting, and the progress line drawn on the host console model.
#include "imager/command_line.h"
#include "imager/console/console.h"
#include "imager/run_state.h"
#include "platform/host/test_clock.h"
#include "platform/host/test_console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(number_format, groups_of_three) {
  struct number_case {
    std::uint32_t value;
    const char* text;
  };
  for (number_case nc : {number_case{0, "0"}, number_case{999, "999"}, number_case{1000, "1,000"},
                         number_case{4294967295u, "4,294,967,295"}}) {
    EXPECT_STREQ(format_number(nc.value), nc.text);
  }
}

TEST(number_format, next_call_overwrites_from_the_end) {
  const char* r = format_number(1000);
  format_number(5);
  EXPECT_STREQ(r, "1,005");
}

constexpr int line_row = 2;  // 0-based buffer row of the progress line
constexpr int width = 80;

const char full_cell[2] = {'\xDB', '#'};
const char partial_cell[2][3] = {{'\xB0', '\xB1', '\xB2'}, {'-', '+', '*'}};

class progress_line : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    host_test::reset_console(width, 25, 0, line_row, 0x07);
    con_open();
    host_test::set_clock(0);
  }
  void TearDown() override {
    reset_run_state();
    host_test::real_clock();
  }
};

std::string line() { return host_test::console_row_text(line_row); }

std::string padded(std::string text) {
  text.resize(width, ' ');
  return text;
}

// What the line shows: percentage in columns 1-5, the bar, the count.
std::string expected_line(const std::string& percent, int full, int quarters, bool ascii,
                          const std::string& remaining) {
  std::string bar(static_cast<std::size_t>(full), full_cell[ascii]);
  if (quarters != 0) bar += partial_cell[ascii][quarters - 1];
  bar.resize(50, '.');
  return padded(percent + "% [" + bar + "] " + remaining);
}

TEST_F(progress_line, start_line) {
  show_progress(progress_start, 1000);
  EXPECT_EQ(line(), expected_line("  0.0", 0, 0, false, "1,000"));
  EXPECT_EQ(host_test::console_cursor().X, 65);
  EXPECT_EQ(host_test::console_cursor().Y, line_row);
}

// One update after the start call: the line, and that it wrote only the
// percentage (carriage return included), the new cells and the count.
TEST_F(progress_line, single_update) {
  struct bar_case {
    std::uint32_t total;
    std::uint32_t done;
    const char* percent;
    int full;
    int quarters;
    const char* remaining;
  };
  const bar_case cases[] = {
      {1000, 0, "  0.0", 0, 0, "1,000"},
      {1000, 1, "  0.1", 0, 0, "  999"},
      {1000, 13, "  1.3", 0, 2, "  987"},
      {1000, 500, " 50.0", 25, 0, "  500"},
      {1000, 999, " 99.9", 49, 3, "    1"},
      {10000000, 5000000, " 50.0", 25, 0, " 5,000,000"},
      {4294967295u, 4294967294u, " 99.9", 49, 3, "            1"},
  };
  for (bool ascii : {false, true}) {
    for (const bar_case& bc : cases) {
      SCOPED_TRACE(std::to_string(bc.done) + (ascii ? " ascii" : " normal"));
      SetUp();
      ascii_bar = ascii;
      show_progress(progress_start, bc.total);
      unsigned long before = host_test::console_chars_written();
      show_progress(bc.done, bc.total);
      EXPECT_EQ(line(), expected_line(bc.percent, bc.full, bc.quarters, ascii, bc.remaining));
      EXPECT_EQ(host_test::console_chars_written() - before,
                6 + bc.full + (bc.quarters != 0) + std::strlen(bc.remaining));
    }
  }
}

TEST_F(progress_line, later_updates_draw_only_new_cells) {
  show_progress(progress_start, 1000);
  struct step {
    std::uint32_t done;
    unsigned long chars;
  };
  for (step s : {step{13, 6 + 1 + 5}, step{500, 6 + 25 + 5}, step{999, 6 + 24 + 1 + 5}}) {
    host_test::advance_clock(100);
    unsigned long before = host_test::console_chars_written();
    show_progress(s.done, 1000);
    EXPECT_EQ(host_test::console_chars_written() - before, s.chars) << s.done;
  }
  EXPECT_EQ(line(), expected_line(" 99.9", 49, 3, false, "    1"));
}

// The time field across a run of bars on one line, as the writer draws them.
// Before each update the field's cells are marked, so a step sees exactly
// what that call wrote there.
struct timed_update {
  long ms;
  std::uint32_t done;
  const char* time;  // written at column W + 63; "" nothing written; nullptr not checked
};

struct timed_bar {
  std::uint32_t total;
  int w;  // characters of the formatted total
  long start_ms;
  std::vector<timed_update> updates;
};

TEST_F(progress_line, time_left) {
  const timed_bar bars[] = {
      // Leaves a known value shown, whatever earlier tests left.
      {1000, 5, 0, {{0, 0, ""}, {1000, 10, ""}, {5000, 20, nullptr}, {6000, 30, " 4:02"}}},
      // Resumed at 64, the reference position: 900 left at 36 per 5 s.
      {1000,
       5,
       10000,
       {{10000, 64, ""},
        {12000, 80, ""},
        {14900, 99, ""},
        {15000, 100, " 2:05"},
        {16000, 110, " 2:04"},
        {16500, 115, " 2:03"},
        {16900, 118, ""},  // still 123 s
        {19900, 150, " 2:00"},
        {20000, 190, " 0:45"}}},  // renewed: 810 left at 90 per 5 s
      // First estimate equal to the value shown on the bar before.
      {1000,
       5,
       30000,
       {{30000, 100, ""}, {35000, 190, ""}, {36000, 200, " 0:44"}, {37000, 210, " 0:43"}}},
      // A first chunk of 30 s (a pause in it): the reference position and
      // its time are taken at 30 s, and the first estimate is made 5 s on,
      // 808 left at 160 per 5 s.
      {1000,
       5,
       40000,
       {{40000, 0, ""}, {70000, 32, ""}, {71000, 64, ""}, {74900, 160, ""}, {75000, 192, " 0:25"}}},
      // From 100 minutes on the minutes take three columns.
      {2000, 5, 50000, {{50000, 0, ""}, {51000, 1, ""}, {56000, 2, "166:30"}}},
      // 100:00, then 99:59 with the sixth column blanked.
      {2201, 5, 70000, {{70000, 1000, ""}, {75000, 1001, "100:00"}, {76000, 1002, "99:59 "}}},
      // 2,990,000 left x 5000 ms passes 32 bits.
      {4000000, 9, 60000, {{60000, 1000000, ""}, {65000, 1010000, "24:55"}}},
  };
  const std::string marks = "~~~~~~";
  for (const timed_bar& bar : bars) {
    _putch('\r');
    con_clear_eol();
    host_test::set_clock(bar.start_ms);
    show_progress(progress_start, bar.total);
    for (const timed_update& u : bar.updates) {
      SCOPED_TRACE(std::to_string(u.ms) + " ms, done " + std::to_string(u.done));
      DWORD written;
      FillConsoleOutputCharacterA(con_out, '~', static_cast<DWORD>(marks.size()),
                                  {static_cast<SHORT>(bar.w + 62), line_row}, &written);
      host_test::set_clock(u.ms);
      show_progress(u.done, bar.total);
      if (u.time == nullptr) continue;
      std::string shown(u.time);
      shown += marks.substr(shown.size());
      EXPECT_EQ(line().substr(static_cast<std::size_t>(bar.w + 62), marks.size()), shown);
    }
  }
}

// Updates within 0.1 s of the last drawing draw nothing; the first of a bar,
// the next one 0.1 s on and the first after a prompt draw the line, and a
// prompt first draws an update that was held back.
TEST_F(progress_line, redrawn_at_most_every_tenth_of_a_second) {
  struct redraw_step {
    long ms;
    std::uint32_t done;  // 0 for a prompt
    bool drawn;
    const char* percent;  // what the line shows after the step
  };
  const redraw_step steps[] = {
      {0, 0, true, "  0.0"},     {10, 100, false, "  0.0"},  {99, 200, false, "  0.0"},
      {100, 300, true, " 30.0"}, {150, 400, false, " 30.0"}, {160, 0, true, " 40.0"},
      {170, 500, true, " 50.0"}, {180, 600, false, " 50.0"}, {269, 700, false, " 50.0"},
      {270, 800, true, " 80.0"}, {290, 0, false, " 80.0"},   {300, 900, true, " 90.0"},
  };
  show_progress(progress_start, 1000);
  for (const redraw_step& step : steps) {
    SCOPED_TRACE(std::to_string(step.ms) + " ms, done " + std::to_string(step.done));
    host_test::set_clock(step.ms);
    unsigned long before = host_test::console_chars_written();
    if (step.done == 0 && step.ms != 0)
      progress_before_prompt();
    else
      show_progress(step.done, 1000);
    EXPECT_EQ(host_test::console_chars_written() != before, step.drawn);
    EXPECT_EQ(line().substr(0, 5), step.percent);
  }
}

// A narrower console: the bar gives up cells down to 10, below that the line
// shows the figures alone, and where even they do not fit, without the
// phase, then without the time; the last column stays blank, so nothing wraps.
struct narrow_case {
  int width;
  const char* phase;  // nullptr: the normal line
  int cells;          // 0: no bar
  std::string start;  // the line as the bar starts, without its trailing blanks
  bool time = true;   // the time left is shown
};

std::string dots(int n) { return std::string(static_cast<std::size_t>(n), '.'); }

TEST_F(progress_line, narrow_console_shortens_the_bar_then_drops_it) {
  const narrow_case cases[] = {
      {80, nullptr, 50, "  0.0% [" + dots(50) + "] 1,000"},
      {79, nullptr, 50, "  0.0% [" + dots(50) + "] 1,000"},
      {60, nullptr, 36, "  0.0% [" + dots(36) + "] 1,000"},
      {35, nullptr, 11, "  0.0% [" + dots(11) + "] 1,000"},
      {34, nullptr, 10, "  0.0% [" + dots(10) + "] 1,000"},
      {33, nullptr, 0, "  0.0% 1,000"},
      {20, nullptr, 0, "  0.0% 1,000"},
      {80, "copy", 33, "  0.0% [" + dots(33) + "] copy       0 bad 1,000"},
      {60, "scrape", 19, "  0.0% [" + dots(19) + "] scrape     0 bad 1,000"},
      {51, "copy", 10, "  0.0% [" + dots(10) + "] copy       0 bad 1,000"},
      {50, "copy", 0, "  0.0% copy       0 bad 1,000"},
      {37, "copy", 0, "  0.0% copy       0 bad 1,000"},
      {36, "copy", 0, "  0.0% 1,000"},
      {20, "verify", 0, "  0.0% 1,000"},
      {19, nullptr, 0, "  0.0% 1,000", false},
      {13, "copy", 0, "  0.0% 1,000", false},
  };
  int seconds = 6;  // a new time left for each case, so that each draws it
  for (const narrow_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + (c.phase ? c.phase : ""));
    host_test::reset_console(c.width, 25, 0, line_row, 0x07);
    con_open();
    host_test::set_clock(0);
    if (c.phase != nullptr) set_rescue_phase(c.phase, 0, 1000);
    show_progress(progress_start, 1000);
    std::string start = c.start;
    EXPECT_EQ(line(), start + std::string(static_cast<std::size_t>(c.width) - start.size(), ' '));
    // Half done: the cells, the count where the total stood, the time after
    // it (499 sectors in the interval, 500 left), all on the line's own row.
    host_test::set_clock(1000);
    show_progress(1, 1000);
    host_test::set_clock(1000 + seconds * 998);
    show_progress(500, 1000);
    std::string shown = line();
    EXPECT_EQ(shown.substr(0, 5), " 50.0");
    if (c.cells != 0) {
      EXPECT_EQ(shown.substr(8, static_cast<std::size_t>(c.cells)),
                std::string(static_cast<std::size_t>(c.cells / 2), full_cell[0]) +
                    (c.cells % 2 != 0 ? std::string(1, partial_cell[0][1]) : "") +
                    dots(c.cells / 2));
    }
    std::size_t count_at = start.size() - 5;
    EXPECT_EQ(shown.substr(count_at, 5), "  500");
    char time[8];
    std::snprintf(time, sizeof time, " 0:%02d", seconds);
    if (c.time)
      EXPECT_EQ(shown.substr(count_at + 7, 5), time);
    else
      EXPECT_EQ(shown.substr(count_at + 5), std::string(shown.size() - count_at - 5, ' '));
    ++seconds;
    EXPECT_EQ(shown.back(), ' ');
    EXPECT_EQ(host_test::console_cursor().Y, line_row);
    EXPECT_EQ(host_test::console_row_text(line_row + 1), std::string(c.width, ' '));
    set_rescue_phase(nullptr, 0, 0);
  }
}

// The width is read at every drawing: after a resize the line is drawn
// again for the new width on its own row, and no update adds a row.
TEST_F(progress_line, resized_console_keeps_the_line_on_its_row) {
  show_progress(progress_start, 1000);
  host_test::set_clock(100);
  show_progress(100, 1000);
  host_test::resize_console(60);
  for (std::uint32_t done = 200; done < 1000; done += 100) {
    host_test::advance_clock(100);
    show_progress(done, 1000);
    EXPECT_EQ(host_test::console_cursor().Y, line_row) << done;
  }
  std::string cells = std::string(32, full_cell[0]) + partial_cell[0][0] + dots(3);
  EXPECT_EQ(line(), " 90.0% [" + cells + "]   100" + std::string(9, ' '));
  EXPECT_EQ(host_test::console_row_text(line_row + 1), std::string(60, ' '));
  // Wide again: the full line.
  host_test::resize_console(80);
  host_test::advance_clock(100);
  show_progress(950, 1000);
  EXPECT_EQ(line(), expected_line(" 95.0", 47, 2, false, "   50"));
}

// A resize clears the line and draws it again: the time left comes back
// too, although its value has not changed (the clock stands still).
TEST_F(progress_line, resized_console_draws_the_time_left_again) {
  show_progress(progress_start, 1000);
  for (auto [ms, done] : {std::pair{1000, 10u}, {5000, 20u}, {6000, 30u}}) {
    host_test::set_clock(ms);
    show_progress(done, 1000);
  }
  ASSERT_EQ(line().substr(67, 5), " 4:02");
  host_test::resize_console(60);
  show_progress(31, 1000);   // within 0.1 s: held back
  progress_before_prompt();  // drawn for the new width
  EXPECT_EQ(line(), std::string("  3.1% [") + full_cell[0] + dots(35) + "]   969   4:02  ");
}

// A bar starts at the first column of a line of its own, also where the
// cursor stood after other text.
TEST_F(progress_line, bar_starts_on_a_clean_line) {
  _cputs("rescue line left over");
  show_progress(progress_start, 1000);
  EXPECT_EQ(line(), expected_line("  0.0", 0, 0, false, "1,000"));
  EXPECT_EQ(host_test::console_cursor().Y, line_row);
}

}  // namespace
