// Test controls of the host keyboard: the keys the user will type, in order.
#pragma once

#include <functional>

#include "platform.h"

namespace host_test {

// Forgets every key not yet read.
void reset_keyboard();

// A key typed during the run: _kbhit sees it after `polls` calls that saw
// nothing (0: at once).
void type_key(int code, int polls = 0);
// A key typed only once the program waits for one with _getch; until then
// _kbhit does not see it.
void type_key_when_asked(int code);
// A function or arrow key, typed when asked: its two codes arrive together
// (first is 0 or 0xE0).
void type_two_code_key_when_asked(int first, int second);

// A console control event (CTRL_C_EVENT, CTRL_BREAK_EVENT) in the same
// queue: delivered to the handlers by the _kbhit call that would see a key
// typed with `polls`, or, when asked, by the program's next wait for a key
// (a wait on "CONIN$", or _getch, which then goes on waiting).
void send_console_event(DWORD event, int polls = 0);
void send_console_event_when_asked(DWORD event);
// A console control event that comes while the drive reads, whether the
// program looks at the keyboard or not: delivered during the device read
// that is the reads-th from now (1: the next).
void send_console_event_on_read(DWORD event, unsigned reads);
// Delivers an event now; false when no handler took it (Windows would then
// end the process).
bool raise_console_event(DWORD event);

// Runs action once, when the program next waits for a key, before that key
// is typed: what a user sees at a prompt.
void at_next_key_wait(std::function<void()> action);

unsigned keys_waiting();
unsigned keys_taken();  // codes read with _getch since the reset

}  // namespace host_test
