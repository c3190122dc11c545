// The keyboard prompts of drevik's copies: a one-line question below the
// progress line, and the retry of an operation that keeps failing.
#pragma once

// Prompts on the console; returns true for ESC, false for any other key.
// Without a keyboard, and after Ctrl-C or Ctrl-Break, it returns true.
bool ask_abort(const char* what, const char* action);

// Whether the last prompt that returned true since forget_abort was "Read
// error", and whether it did so because no key could be read.
void forget_abort();
bool aborted_at_read_error();
bool aborted_without_keyboard();

// Runs attempt until it returns true; after each failure asks
// "<what>: press ESC to abort, anything else to try again." Returns true
// once attempt succeeded, false when the user aborted.
template <class attempt_fn>
bool retry_until_esc(const char* what, attempt_fn attempt) {
  while (!attempt())
    if (ask_abort(what, "try again")) return false;
  return true;
}
// The same, the question's words made by what() after each failure.
template <class attempt_fn>
bool retry_until_esc(const char* (*what)(), attempt_fn attempt) {
  while (!attempt())
    if (ask_abort(what(), "try again")) return false;
  return true;
}
