// Test controls of the host keyboard: the keys the user will type, in order.
#pragma once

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

unsigned keys_waiting();
unsigned keys_taken();  // codes read with _getch since the reset

}  // namespace host_test
