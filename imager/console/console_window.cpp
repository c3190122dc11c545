// Console window layer: cursor placement, line blanking and cursor shape on
// the console's active screen buffer, in 1-based coordinates of a text window
// that starts on the line where the cursor stood at start-up.
#include "imager/console/console.h"

#include <cstdlib>

HANDLE con_out = nullptr;
SMALL_RECT con_window = {0, 0, 0, 0};

namespace {

WORD startup_attribute = 0;
bool startup_info_read = false;  // the information call at start-up worked
COORD window_origin = {0, 0};    // added to 1-based coordinates by con_set_window

// Cursor shapes: 0 hidden, 1 block, 2 normal.
const CONSOLE_CURSOR_INFO cursor_shapes[3] = {{10, FALSE}, {99, TRUE}, {10, TRUE}};

// Opens the layer before main and has it closed at every normal end of the
// process (return from main or exit, whatever the status).
int start_console() {
  con_open();
  return std::atexit(con_close);
}

[[maybe_unused]] const int console_started = start_console();

}  // namespace

// Opens "CONOUT$" and takes the start-up attribute and the text window from
// the screen buffer; without a console every later call fails without effect.
void con_open() {
  startup_attribute = 0;
  startup_info_read = false;
  window_origin = {0, 0};
  con_window = {0, 0, 0, 0};

  SECURITY_ATTRIBUTES security = {};
  security.nLength = sizeof security;
  security.lpSecurityDescriptor = nullptr;
  security.bInheritHandle = TRUE;
  con_out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &security, OPEN_EXISTING, 0, nullptr);

  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(con_out, &info)) return;
  startup_attribute = info.wAttributes;
  startup_info_read = true;
  window_origin.X = -1;
  window_origin.Y = static_cast<SHORT>(info.dwCursorPosition.Y - 1);
  con_set_window(1, 1, info.dwSize.X, info.srWindow.Bottom - info.srWindow.Top + 1);
}

// Puts the start-up attribute back (only if it could be read: 0 would be
// black on black) and closes the handle.
void con_close() {
  if (startup_info_read) SetConsoleTextAttribute(con_out, startup_attribute);
  CloseHandle(con_out);
}

// Moves the cursor to window column and row; a place outside the buffer is
// refused by the console and the cursor stays.
void con_goto(int column, int row) {
  COORD position;
  position.X = static_cast<SHORT>(column + con_window.Left - 1);
  position.Y = static_cast<SHORT>(row + con_window.Top - 1);
  SetConsoleCursorPosition(con_out, position);
}

// Returns the cursor's window row (0 or less above the window); 1 when the
// console cannot tell.
int con_row() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(con_out, &info)) return 1;
  return info.dwCursorPosition.Y - con_window.Top + 1;
}

int con_column() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(con_out, &info)) return 1;
  return info.dwCursorPosition.X - con_window.Left + 1;
}

// The window's columns that the buffer still has: a narrower buffer cuts
// the window at its edge.
int con_width() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(con_out, &info)) return 0;
  int right = con_window.Right < info.dwSize.X - 1 ? con_window.Right : info.dwSize.X - 1;
  return right - con_window.Left + 1;
}

// Blanks the cells from the cursor to the window's right edge (or the
// buffer's, when a resize made it narrower) in the current attribute; the
// cursor stays.
void con_clear_eol() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(con_out, &info)) return;
  int right = con_window.Right < info.dwSize.X - 1 ? con_window.Right : info.dwSize.X - 1;
  int n = right - info.dwCursorPosition.X + 1;
  if (n <= 0) return;  // cursor right of the window: nothing of it to blank
  DWORD written;
  FillConsoleOutputCharacterA(con_out, ' ', static_cast<DWORD>(n), info.dwCursorPosition, &written);
  FillConsoleOutputAttribute(con_out, info.wAttributes, static_cast<DWORD>(n),
                             info.dwCursorPosition, &written);
}

// Sets the cursor shape: 0 hidden, 1 block, anything else normal.
void con_cursor(unsigned shape) {
  unsigned index = shape <= 2 ? shape : 2;
  SetConsoleCursorInfo(con_out, &cursor_shapes[index]);
}

// Stores the window, given in 1-based coordinates relative to the window
// origin, as buffer coordinates.
void con_set_window(int left, int top, int right, int bottom) {
  con_window.Left = static_cast<SHORT>(left + window_origin.X);
  con_window.Top = static_cast<SHORT>(top + window_origin.Y);
  con_window.Right = static_cast<SHORT>(right + window_origin.X);
  con_window.Bottom = static_cast<SHORT>(bottom + window_origin.Y);
}
