// State of the host console model, shared by its operations (console.cpp)
// and its test controls (test_console.cpp). Not for program code.
#pragma once

#include "host_state.h"

namespace host {

constexpr int console_max_columns = 256;
constexpr int console_max_rows = 512;
constexpr int console_max_handles = 64;
constexpr int console_view_rows = 25;  // rows of the visible window at most

struct console_cell {
  char ch;
  WORD attribute;
};

// Plain data only, so that it is constant-initialised (all zero) and usable
// from any static initialiser; console_state() sets up the default console on
// first use.
struct console_model {
  bool ready;       // set up (by the first use or a reset)
  bool present;     // the process has a console
  bool info_fails;  // GetConsoleScreenBufferInfo fails
  int width;
  int height;
  int x;  // cursor, 0-based
  int y;
  WORD attribute;  // the attribute that output is written in
  CONSOLE_CURSOR_INFO cursor;
  unsigned long written;
  void (*close_hook)();
  handle_object* handles[console_max_handles];  // the open console handles
  int handle_count;
  console_cell cells[console_max_rows][console_max_columns];
};

// The model; 80 x 25, cursor at (0, 0), attribute 0x07 unless a test set it up.
console_model& console_state();
void set_up_console(int width, int height, int column, int row, WORD attribute);

}  // namespace host
