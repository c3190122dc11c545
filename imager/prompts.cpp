// The one-line prompt of drevik's copies.
#include "imager/prompts.h"

#include <cstring>

#include "imager/console/console.h"

namespace {

constexpr int esc_key = 27;
constexpr int no_key = -1;  // _getch could read nothing: there is no keyboard

// How the last prompt that ended the copy was answered.
const char* abort_prompt = nullptr;
bool abort_without_keyboard = false;

}  // namespace

void forget_abort() {
  abort_prompt = nullptr;
  abort_without_keyboard = false;
}

// "Read error", or "Read error, drive not ready" when the disc was taken out.
bool aborted_at_read_error() {
  constexpr char read_error[] = "Read error";
  return abort_prompt != nullptr &&
         std::strncmp(abort_prompt, read_error, sizeof read_error - 1) == 0;
}

bool aborted_without_keyboard() { return abort_without_keyboard; }

bool ask_abort(const char* what, const char* action) {
  progress_before_prompt();
  _cprintf("\r\n%s: press ESC to abort, anything else to %s.", what, action);
  while (_kbhit()) _getch();
  int key = wait_key();
  if (_kbhit()) _getch();  // the second code of a function or arrow key
  // Without a keyboard nobody can answer: give up rather than retry forever.
  if (key == esc_key || key == no_key || key == interrupt_key) {
    abort_prompt = what;
    abort_without_keyboard = key == no_key;
    return true;
  }
  _putch('\r');
  con_clear_eol();
  con_goto(1, con_row() - 1);
  return false;
}
