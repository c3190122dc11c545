// Test controls of the host console model.
#include "test_console.h"

#include "console_model.h"

namespace host_test {

void reset_console(int width, int height, int column, int row, WORD attribute) {
  host::set_up_console(width, height, column, row, attribute);
}

void resize_console(int width) {
  host::console_model& m = host::console_state();
  int old_width = m.width;
  m.width = width < 1 ? 1 : width > host::console_max_columns ? host::console_max_columns : width;
  for (auto& line : m.cells)
    for (int x = old_width; x < m.width; ++x) line[x] = {' ', m.attribute};
  if (m.x >= m.width) m.x = m.width - 1;
}

void remove_console() { host::console_state().present = false; }

void fail_console_info(bool fails) { host::console_state().info_fails = fails; }

std::string console_row_text(int row) {
  const host::console_model& m = host::console_state();
  std::string text;
  if (row < 0 || row >= m.height) return text;
  for (int x = 0; x < m.width; ++x) text += m.cells[row][x].ch;
  return text;
}

WORD console_cell_attribute(int column, int row) {
  const host::console_model& m = host::console_state();
  if (column < 0 || row < 0 || column >= m.width || row >= m.height) return 0;
  return m.cells[row][column].attribute;
}

COORD console_cursor() {
  const host::console_model& m = host::console_state();
  return {static_cast<SHORT>(m.x), static_cast<SHORT>(m.y)};
}

CONSOLE_CURSOR_INFO console_cursor_info() { return host::console_state().cursor; }

WORD console_text_attribute() { return host::console_state().attribute; }

unsigned long console_chars_written() { return host::console_state().written; }

void on_console_close(void (*hook)()) { host::console_state().close_hook = hook; }

}  // namespace host_test
