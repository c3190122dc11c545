// Console window layer on the host console model.
#include "imager/console/console.h"
#include "platform/host/test_console.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Each test sets up a model console of 80 by 25 cells, opens the con_ layer on it, acts through
// the con_ calls and plain console output, then reads cursor, text and attributes back from the
// model. Two coordinate systems meet here: con_goto and con_row count from 1 within con_window,
// while the host_test functions count from 0 within the buffer. The window's top is the cursor row
// found by con_open, so the start row given to open_on decides where later rows land.
constexpr int width = 80;
constexpr int height = 25;

// A fresh console with the cursor at 0-based (column, row), and the layer
// opened on it as at start-up.
void open_on(int column, int row, WORD attribute = 0x07) {
  // The reset has to come first, because con_open takes the window from the cursor it finds at
  // that moment.
  host_test::reset_console(width, height, column, row, attribute);
  con_open();
}

// Changes characters only: the cells keep their attributes and the cursor stays put, so a later
// change to either comes from the call under test. The run carries on from one row into the next.
void fill_rows(int first_row, int rows, char c) {
  DWORD written;
  FillConsoleOutputCharacterA(con_out, c, static_cast<DWORD>(width * rows),
                              {0, static_cast<SHORT>(first_row)}, &written);
}

TEST(console_window, open_takes_window_from_startup_cursor) {
  open_on(5, 7, 0x1E);
  EXPECT_EQ(con_window.Left, 0);
  EXPECT_EQ(con_window.Top, 7);
  EXPECT_EQ(con_window.Right, width - 1);
  // Bottom is 31 here, beyond the buffer's last row 24: the window keeps its full height and is
  // not clipped.
  EXPECT_EQ(con_window.Bottom, 7 + height - 1);
}

TEST(console_window, row_after_startup_and_line_feed) {
  open_on(0, 3);
  EXPECT_EQ(con_row(), 1);
  _putch('\n');
  EXPECT_EQ(con_row(), 2);
  con_goto(1, 1);
  EXPECT_EQ(host_test::console_cursor().Y, 3);
}

TEST(console_window, goto_column_of_current_line) {
  open_on(0, 10);
  _cputs("\r\n\r\n");
  // Two line feeds from row 10 reach row 12, which is window row 3; going back gives 10 + 3 - 1 =
  // 12, and column 61 becomes X 60.
  con_goto(61, con_row());
  COORD c = host_test::console_cursor();
  EXPECT_EQ(c.X, 60);
  EXPECT_EQ(c.Y, 12);
}

// The line-above idiom still finds the line above after the buffer scrolled
// under the window's start-up row.
TEST(console_window, line_above_after_scrolling) {
  struct scroll_case {
    int start_row;
    int lines;
  };
  for (scroll_case sc : {scroll_case{24, 1}, scroll_case{20, 12}, scroll_case{0, 40}}) {
    SCOPED_TRACE(sc.start_row);
    open_on(0, sc.start_row);
    for (int i = 0; i < sc.lines; ++i) _cprintf("line %d\r\n", i);
    _cputs("prompt");
    ASSERT_EQ(host_test::console_cursor().Y, height - 1);  // scrolled
    // Starting at row 24, the prompt is on window row 1, so this asks for row 0. It must reach
    // buffer row 23, above the window, and not be clamped to 1.
    con_goto(1, con_row() - 1);
    COORD c = host_test::console_cursor();
    EXPECT_EQ(c.X, 0);
    EXPECT_EQ(c.Y, height - 2);
    std::string last = "line " + std::to_string(sc.lines - 1) + " ";
    EXPECT_EQ(host_test::console_row_text(c.Y).substr(0, last.size()), last);
  }
}

TEST(console_window, clear_after_carriage_return_blanks_whole_line) {
  open_on(0, 4);
  fill_rows(4, 2, 'x');
  _cputs("abc");
  // Set after the text is written, so 0x4F in a cell can only come from the clear. Row 5, also
  // filled, shows that the clear stops at the row's end.
  SetConsoleTextAttribute(con_out, 0x4F);
  _putch('\r');
  con_clear_eol();
  EXPECT_EQ(host_test::console_row_text(4), std::string(width, ' '));
  for (int x = 0; x < width; ++x) EXPECT_EQ(host_test::console_cell_attribute(x, 4), 0x4F) << x;
  EXPECT_EQ(host_test::console_row_text(5), std::string(width, 'x'));
  EXPECT_EQ(host_test::console_cell_attribute(0, 5), 0x07);
  COORD c = host_test::console_cursor();
  EXPECT_EQ(c.X, 0);
  EXPECT_EQ(c.Y, 4);
}

TEST(console_window, clear_in_last_column_blanks_one_cell) {
  open_on(0, 4);
  fill_rows(4, 2, 'x');
  SetConsoleTextAttribute(con_out, 0x2A);
  // Column 80 is X 79, which leaves exactly one cell to clear; one more would spill into row 5.
  con_goto(width, con_row());
  con_clear_eol();
  EXPECT_EQ(host_test::console_row_text(4), std::string(width - 1, 'x') + " ");
  EXPECT_EQ(host_test::console_cell_attribute(width - 1, 4), 0x2A);
  EXPECT_EQ(host_test::console_cell_attribute(width - 2, 4), 0x07);
  EXPECT_EQ(host_test::console_row_text(5), std::string(width, 'x'));
  EXPECT_EQ(host_test::console_cursor().X, width - 1);
}

TEST(console_window, cursor_shapes) {
  struct shape_case {
    unsigned shape;
    DWORD size;
    BOOL visible;
  };
  // Shape 0 hides the cursor yet still sets size 10, and values above 2 act like 2. No expected
  // size is 25, so a call that did nothing would fail each case.
  for (shape_case sc : {shape_case{0, 10, FALSE}, shape_case{1, 99, TRUE}, shape_case{2, 10, TRUE},
                        shape_case{3, 10, TRUE}, shape_case{UINT_MAX, 10, TRUE}}) {
    SCOPED_TRACE(sc.shape);
    open_on(0, 0);  // the model starts with a 25 % visible cursor
    con_cursor(sc.shape);
    CONSOLE_CURSOR_INFO info = host_test::console_cursor_info();
    EXPECT_EQ(info.dwSize, sc.size);
    EXPECT_EQ(info.bVisible, sc.visible);
  }
}

// A later failing information call: con_row says 1, con_clear_eol does nothing.
TEST(console_window, failing_information_call) {
  open_on(0, 6);
  _cputs("\r\n\r\n");
  fill_rows(8, 1, 'x');
  // Switched on after opening, so the window's top is a valid 6. With the cursor on row 8 a
  // working call would give 3, which tells the fallback 1 apart.
  host_test::fail_console_info(true);
  EXPECT_EQ(con_row(), 1);
  con_clear_eol();
  EXPECT_EQ(host_test::console_row_text(8), std::string(width, 'x'));
}

// Start-up information unreadable: nothing is written back at close (0 would
// be black on black), and the window stays at zero.
TEST(console_window, startup_information_failed) {
  host_test::reset_console(width, height, 0, 9, 0x1E);
  host_test::fail_console_info(true);
  con_open();
  // Information calls work again from here, so landing on row 1 shows the zero window; a top taken
  // from the start-up cursor would give row 10.
  host_test::fail_console_info(false);
  con_goto(3, 2);
  COORD c = host_test::console_cursor();
  EXPECT_EQ(c.X, 2);
  EXPECT_EQ(c.Y, 1);
  SetConsoleTextAttribute(con_out, 0x4F);
  con_close();
  EXPECT_EQ(host_test::console_text_attribute(), 0x4F);
}

TEST(console_window, no_console_changes_nothing_and_reports_nothing) {
  open_on(4, 6, 0x1E);
  fill_rows(0, height, 'x');
  // Removed only after a normal open and fill, so the model holds known values that the calls
  // below must leave alone.
  host_test::remove_console();
  test_support::run_result r = test_support::capture([] {
    con_open();
    EXPECT_EQ(con_out, INVALID_HANDLE_VALUE);
    EXPECT_EQ(con_row(), 1);
    con_goto(1, 1);
    con_clear_eol();
    con_cursor(0);
    con_close();
    return 0;
  });
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  COORD c = host_test::console_cursor();
  EXPECT_EQ(c.X, 4);
  EXPECT_EQ(c.Y, 6);
  EXPECT_EQ(host_test::console_cursor_info().dwSize, 25u);
  EXPECT_EQ(host_test::console_cursor_info().bVisible, TRUE);
  EXPECT_EQ(host_test::console_text_attribute(), 0x1E);
  EXPECT_EQ(host_test::console_row_text(6), std::string(width, 'x'));
}

// The process ends through exit: the layer's close, registered at start-up,
// puts the start-up attribute back and closes its handle.
TEST(console_window_death_test, startup_attribute_back_at_exit) {
  for (int status : {0, 4}) {
    SCOPED_TRACE(status);
    // The statement runs in a child process, so std::exit runs the exit handlers there while the
    // test goes on with the next status.
    EXPECT_EXIT(
        {
          open_on(0, 2, 0x1E);
          test_support::report_console_at_close();
          SetConsoleTextAttribute(con_out, 0x4F);
          std::exit(status);
        },
        testing::ExitedWithCode(status), test_support::restored_console(0x1E));
  }
}

}  // namespace
