// Host face of the console: no console is attached, so "CONOUT$" cannot be
// opened and every console call fails without effect; direct console output
// is dropped.
#include "host_state.h"

#include <cstdarg>
#include <cstdio>

HANDLE host::open_console() {
  host::last_error = ERROR_INVALID_HANDLE;
  return INVALID_HANDLE_VALUE;
}

void host::close_console(handle_object*) {}

BOOL GetConsoleScreenBufferInfo(HANDLE, CONSOLE_SCREEN_BUFFER_INFO*) { return FALSE; }
BOOL SetConsoleCursorPosition(HANDLE, COORD) { return FALSE; }
BOOL SetConsoleCursorInfo(HANDLE, const CONSOLE_CURSOR_INFO*) { return FALSE; }
BOOL FillConsoleOutputCharacterA(HANDLE, char, DWORD, COORD, DWORD*) { return FALSE; }
BOOL FillConsoleOutputAttribute(HANDLE, WORD, DWORD, COORD, DWORD*) { return FALSE; }
BOOL SetConsoleTextAttribute(HANDLE, WORD) { return FALSE; }

int _cprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  return n;
}

int _cputs(const char*) { return 0; }
int _putch(int c) { return c; }
