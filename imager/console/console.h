// The console window layer and the progress line of drevik.
#pragma once

#include "platform.h"

#include <cstdint>
#include <cstdio>

// Console window layer. Coordinates are 1-based, relative to the text window
// that starts on the line where the cursor stood at start-up. None of these
// reports failure.
extern HANDLE con_out;
// The text window in 0-based buffer coordinates: the whole buffer width, from
// the start-up row down. Set once by con_open.
extern SMALL_RECT con_window;
void con_open();   // runs from the static initialisers
void con_close();  // runs at every normal end of the process
void con_goto(int column, int row);
int con_row();  // the cursor's row; 1 when the console cannot tell
void con_clear_eol();
void con_cursor(unsigned shape);  // 0 hidden, 1 block, 2 (or more) normal
// The cursor's column; 1 when the console cannot tell.
int con_column();
// Columns of the window as the console has them now, which a resize may
// have changed since con_open; 0 when the console cannot tell.
int con_width();
void con_set_window(int left, int top, int right, int bottom);

// Console input.
// Installs the control handler: from then on Ctrl-C and Ctrl-Break set the
// interrupt flag instead of ending the process.
void catch_interrupts();
bool interrupted();  // Ctrl-C or Ctrl-Break came since catch_interrupts
// Ctrl-C's key code; what wait_key returns once the run is interrupted.
constexpr int interrupt_key = 3;
// Waits for a key and returns its code as _getch does (-1 when no key can be
// read), or interrupt_key when Ctrl-C or Ctrl-Break comes first or meanwhile.
int wait_key();
// For a copy loop, after each chunk: whether a key was typed. The keyboard is
// asked (_kbhit) at most every 0.1 s, and always at the first call after
// catch_interrupts or a wait_key; in between the answer is false.
bool key_typed();

// Progress line.
// Bar characters: row 0 normal, row 1 ASCII (ascii_bar); one, two and three
// quarters of a cell, then the full cell.
extern const char bar_chars[2][4];
extern const char time_sep;       // ':' between minutes and seconds
extern const char thousands_sep;  // ',' between groups of three digits
extern const char decimal_sep;    // '.' before the tenth of a percent
// Text of value with ',' between groups of three digits, in one static
// buffer that the next call overwrites.
const char* format_number(std::uint32_t value);
// Writes value to stream with the same separators; a value beyond 32 bits
// (below 2^32 millions) is written in two parts around format_number.
void print_number(std::FILE* stream, std::uint64_t value);
// done = progress_start starts a bar for total sectors; any other done
// updates it. An update is drawn when at least 0.1 s has passed since the
// last drawing, and always the first of a bar and the first after a prompt.
constexpr std::uint32_t progress_start = 0xFFFFFFFFu;
void show_progress(std::uint32_t done, std::uint32_t total);
// Rescue mode: the bars started from now on show the phase word (at most 6
// characters) and the count of sectors not read so far (never above most),
// in place of the bar's last cells. nullptr gives the normal line again.
void set_rescue_phase(const char* phase, std::uint32_t failed, std::uint32_t most);
// The same field for any phase: its word, a count and the count's unit (at
// most 6 characters each), as "verify 0 differ".
void set_phase(const char* phase, std::uint32_t count, std::uint32_t most, const char* unit);
// Forgets what earlier bars left for the next: the time left last shown,
// the phase field, an update held back.
void reset_progress();
// A new count of sectors not read for the running bar, drawn with its next
// drawing or before a prompt.
void show_failed_sectors(std::uint32_t failed);
// For a prompt below the line: draws the last update if it was not drawn,
// and has the update after the prompt drawn whatever the time.
void progress_before_prompt();
