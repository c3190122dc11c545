// Test controls of the host console model: its size, cursor and attribute,
// the no-console case, a failing information call, and what the buffer holds.
#pragma once

#include "platform.h"

#include <string>

namespace host_test {

// A console whose screen buffer is width x height cells (at most 256 x 512),
// all blank in attribute, with the cursor at 0-based (column, row), 25 % and
// visible. Forgets every open console handle, fault, close hook and count.
void reset_console(int width, int height, int column, int row, WORD attribute);

// The user makes the console width columns wide (1 to 256), as a resized
// window does; the cells keep their places, those past the new width are
// lost, the cursor moves in when it stood beyond it.
void resize_console(int width);

// The process has no console: "CONOUT$" cannot be opened and direct console
// output goes nowhere. The buffer keeps what it holds, so tests can see that
// nothing changed.
void remove_console();

// GetConsoleScreenBufferInfo fails while this is set.
void fail_console_info(bool fails);

// The characters of a buffer row, width of them; the attribute of one cell.
std::string console_row_text(int row);
WORD console_cell_attribute(int column, int row);

COORD console_cursor();
CONSOLE_CURSOR_INFO console_cursor_info();
WORD console_text_attribute();  // the attribute that output is written in

// Characters passed to direct console output since the reset, control
// characters included.
unsigned long console_chars_written();

// Called when an open console handle is closed; nullptr for nothing.
void on_console_close(void (*hook)());

}  // namespace host_test
