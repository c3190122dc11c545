// Host face of the console: one screen buffer of cells (character and
// attribute) with a cursor, reached through "CONOUT$" handles and by the
// runtime's direct console output, behaving as a Windows console with
// processed output and wrapping at the end of a line.
#include "console_model.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace host {

namespace {

console_model model;  // constant-initialised: see console_model.h

}  // namespace

void set_up_console(int width, int height, int column, int row, WORD attribute) {
  console_model& m = model;
  m.ready = true;
  m.present = true;
  m.info_fails = false;
  m.width = std::clamp(width, 1, console_max_columns);
  m.height = std::clamp(height, 1, console_max_rows);
  m.x = std::clamp(column, 0, m.width - 1);
  m.y = std::clamp(row, 0, m.height - 1);
  m.attribute = attribute;
  m.cursor = {25, TRUE};
  m.written = 0;
  m.close_hook = nullptr;
  m.handle_count = 0;
  for (auto& line : m.cells)
    for (auto& c : line) c = {' ', attribute};
}

console_model& console_state() {
  if (!model.ready) set_up_console(80, 25, 0, 0, 0x07);
  return model;
}

HANDLE open_console() {
  console_model& m = console_state();
  if (!m.present || m.handle_count == console_max_handles) {
    last_error = ERROR_INVALID_HANDLE;
    return INVALID_HANDLE_VALUE;
  }
  handle_object* h = new_handle(handle_kind::console);
  m.handles[m.handle_count++] = h;
  return h;
}

// The handle leaves the open set but its object is kept, so that closing it a
// second time does no harm here; a closed handle fails every call.
void close_console(handle_object* h) {
  console_model& m = console_state();
  for (int i = 0; i < m.handle_count; ++i) {
    if (m.handles[i] != h) continue;
    m.handles[i] = m.handles[--m.handle_count];
    if (m.close_hook != nullptr) m.close_hook();
    return;
  }
}

}  // namespace host

using namespace host;

namespace {

// The model, when h is one of its open handles; else nullptr.
console_model* console_of(HANDLE h) {
  console_model& m = console_state();
  for (int i = 0; i < m.handle_count; ++i)
    if (m.handles[i] == h) return &m;
  last_error = ERROR_INVALID_HANDLE;
  return nullptr;
}

bool inside(const console_model& m, COORD c) {
  return c.X >= 0 && c.Y >= 0 && c.X < m.width && c.Y < m.height;
}

// Next line; at the bottom the buffer scrolls up one line and the new bottom
// line is blank in the current attribute.
void line_feed(console_model& m) {
  if (m.y + 1 < m.height) {
    ++m.y;
    return;
  }
  std::memmove(&m.cells[0], &m.cells[1],
               sizeof m.cells[0] * static_cast<std::size_t>(m.height - 1));
  for (auto& c : m.cells[m.height - 1]) c = {' ', m.attribute};
}

// One character of direct console output.
void put(console_model& m, char c) {
  ++m.written;
  switch (c) {
    case '\r':
      m.x = 0;
      break;
    case '\n':  // the console returns the carriage on a line feed
      m.x = 0;
      line_feed(m);
      break;
    case '\b':
      if (m.x > 0) --m.x;
      break;
    case '\a':
      break;
    default:
      m.cells[m.y][m.x] = {c, m.attribute};
      if (++m.x == m.width) {
        m.x = 0;
        line_feed(m);
      }
  }
}

// Cells from first on, row after row, up to count or the end of the buffer.
template <typename Fill>
BOOL fill_cells(HANDLE h, DWORD count, COORD first, DWORD* written, Fill fill) {
  console_model* m = console_of(h);
  if (m == nullptr || !inside(*m, first)) {
    if (m != nullptr) last_error = ERROR_INVALID_PARAMETER;
    if (written != nullptr) *written = 0;
    return FALSE;
  }
  DWORD done = 0;
  for (int y = first.Y, x = first.X; done < count && y < m->height; ++done) {
    fill(m->cells[y][x]);
    if (++x == m->width) {
      x = 0;
      ++y;
    }
  }
  if (written != nullptr) *written = done;
  return TRUE;
}

}  // namespace

BOOL GetConsoleScreenBufferInfo(HANDLE h, CONSOLE_SCREEN_BUFFER_INFO* info) {
  console_model* m = console_of(h);
  if (m == nullptr) return FALSE;
  if (m->info_fails) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  // The visible window follows the cursor down the buffer.
  int view = std::min(m->height, console_view_rows);
  int top = m->y < view ? 0 : m->y - view + 1;
  info->dwSize = {static_cast<SHORT>(m->width), static_cast<SHORT>(m->height)};
  info->dwCursorPosition = {static_cast<SHORT>(m->x), static_cast<SHORT>(m->y)};
  info->wAttributes = m->attribute;
  info->srWindow = {0, static_cast<SHORT>(top), static_cast<SHORT>(m->width - 1),
                    static_cast<SHORT>(top + view - 1)};
  info->dwMaximumWindowSize = {static_cast<SHORT>(m->width), static_cast<SHORT>(view)};
  return TRUE;
}

BOOL SetConsoleCursorPosition(HANDLE h, COORD position) {
  console_model* m = console_of(h);
  if (m == nullptr) return FALSE;
  if (!inside(*m, position)) {
    last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  m->x = position.X;
  m->y = position.Y;
  return TRUE;
}

BOOL SetConsoleCursorInfo(HANDLE h, const CONSOLE_CURSOR_INFO* info) {
  console_model* m = console_of(h);
  if (m == nullptr) return FALSE;
  if (info->dwSize < 1 || info->dwSize > 100) {
    last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  m->cursor = *info;
  return TRUE;
}

BOOL FillConsoleOutputCharacterA(HANDLE h, char c, DWORD count, COORD first, DWORD* written) {
  return fill_cells(h, count, first, written, [c](console_cell& cell) { cell.ch = c; });
}

BOOL FillConsoleOutputAttribute(HANDLE h, WORD attribute, DWORD count, COORD first,
                                DWORD* written) {
  return fill_cells(h, count, first, written,
                    [attribute](console_cell& cell) { cell.attribute = attribute; });
}

BOOL SetConsoleTextAttribute(HANDLE h, WORD attribute) {
  console_model* m = console_of(h);
  if (m == nullptr) return FALSE;
  m->attribute = attribute;
  return TRUE;
}

int _cprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  if (n < 0 || _cputs(text.c_str()) != 0) return -1;
  return n;
}

int _cputs(const char* text) {
  console_model& m = console_state();
  if (!m.present) return -1;
  for (; *text != '\0'; ++text) put(m, *text);
  return 0;
}

int _putch(int c) {
  console_model& m = console_state();
  if (!m.present) return EOF;
  put(m, static_cast<char>(c));
  return c & 0xFF;
}
