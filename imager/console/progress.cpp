// The progress line of an image file (percentage, 50-cell bar in quarter
// steps, sectors left, time left) and the number formatting it shares with
// the size and free-space messages.
#include "imager/console/console.h"
#include "imager/run_state.h"

#include <cstdio>
#include <cstring>
#include <ctime>

// Partial cells of one, two and three quarters, then the full cell; row 0 is
// the code page 437 shades and block, row 1 the ASCII bar.
const char bar_chars[2][4] = {{'\xB0', '\xB1', '\xB2', '\xDB'}, {'-', '+', '*', '#'}};
const char time_sep = ':';
const char thousands_sep = ',';
const char decimal_sep = '.';

namespace {

constexpr int bar_column = 9;  // column of the first bar cell
constexpr int full_bar_cells = 50;
constexpr int full_count_column = 61;  // column of the sectors still to copy, with the full bar
constexpr int time_gap = 2;            // blanks between the sector count and the time left
// A console narrower than this has a shorter bar, down to min_bar_cells;
// below that the line shows the figures alone. The time left may take six
// columns, and the last column stays free so that the line never wraps.
constexpr int full_line_width = 80;
constexpr int min_bar_cells = 10;
constexpr int time_columns = 6;
constexpr int short_time_columns = 5;     // " 9:59" to "99:59"
constexpr int percent_columns = 6;        // " 99.9%"
constexpr long estimate_interval = 5000;  // ms between estimates, and before the first
// A person cannot read the line more often, and on a slow console each
// drawing costs more than copying a chunk.
constexpr long redraw_interval = 100;  // ms

char number_buf[16];  // the last character stays NUL

// State of the bar being drawn.
int width = 0;        // characters of the formatted total
int cells_drawn = 0;  // full cells on the line
long start_time = 0;
std::int32_t last_estimate_time = 0;   // ms since start_time; taken with reference_position
std::uint32_t reference_position = 0;  // position at the last estimate; 0 = take the next one
std::int64_t estimated_finish = 0;     // ms since start_time
bool estimated = false;                // this bar has an estimated finish
int time_chars = 0;                    // characters of the time field on the line
int last_time_shown = 0;               // seconds; carries over from bar to bar
std::uint32_t bar_total = 0;

// Where the parts of the line stand, worked out for the console's width.
int layout_width = 0;            // the width the layout is for; 0 = the full line
int bar_cells = full_bar_cells;  // 0: no bar, the figures alone
int count_column = full_count_column;
bool field_shown = false;      // the phase field is on the line
int time_room = time_columns;  // columns free for the time left

// The phase field between the bar and the sectors left, in rescue mode and
// the verify pass: the phase and a count (the sectors not read so far, the
// sectors that differ) with its unit. The bar gives up the field's columns,
// so that the rest of the line stands where it always does.
const char* rescue_phase = nullptr;  // nullptr: the normal line
const char* phase_unit = "bad";
std::uint32_t rescue_failed = 0;
int failed_width = 0;     // characters of the largest count the field may show
int failed_column = 0;    // where the count of the running bar stands; 0 = none
bool failed_due = false;  // the count changed since it was drawn

// Drawing: the next update draws whatever the time when redraw_due is set;
// an update that was not drawn is kept to be drawn before a prompt.
long last_drawing = 0;
bool redraw_due = true;
bool held_back = false;
std::uint32_t held_done = 0, held_total = 0;
long held_elapsed = 0;
bool held_timed = false;

// Columns of the phase field: " phase count unit".
int phase_columns() {
  if (rescue_phase == nullptr) return 0;
  return 3 + 6 + failed_width + static_cast<int>(std::strlen(phase_unit));
}

// Works out the line for a console of the given width (0: cannot tell).
// From full_line_width on, and when the width is not known, the line is the
// full one; a narrower console takes cells off the bar.
void lay_out(int console_width) {
  layout_width = console_width;
  int field = phase_columns();
  field_shown = field != 0;
  time_room = time_columns;
  int cells = full_bar_cells;
  if (console_width > 0 && console_width < full_line_width) {
    // "  0.0% [", the cells, "] ", the count, the gap and the time.
    int fit = console_width - 1 - (bar_column - 1) - 2 - width - time_gap - time_columns;
    if (fit < cells) cells = fit;
  }
  bar_cells = cells - field;
  if (bar_cells >= min_bar_cells || cells == full_bar_cells) {
    failed_column = field != 0 ? bar_column + bar_cells + 9 : 0;
    count_column = bar_column + cells + 2;
    return;
  }
  // The figures alone: the percentage, the field, the count and the time;
  // where they do not fit, the field goes first, then the time, drawn only
  // when its text fits the columns left.
  bar_cells = 0;
  int figures = percent_columns + 1 + width + time_gap;
  if (figures + field + short_time_columns > console_width - 1) {
    field = 0;
    field_shown = false;
  }
  time_room = console_width - 1 - figures - field;
  failed_column = field != 0 ? percent_columns + 9 : 0;
  count_column = percent_columns + 1 + field + 1;
}

// The line as a bar starts: nothing done yet.
void draw_start(std::uint32_t total) {
  const char* s = format_number(total);
  if (rescue_phase == nullptr && bar_cells == full_bar_cells) {
    _cprintf("  0%c0%% [..................................................] %s", decimal_sep, s);
    return;
  }
  // The total first, before format_number is called again.
  char total_text[16];
  std::snprintf(total_text, sizeof total_text, "%s", s);
  if (bar_cells != 0)
    _cprintf("  0%c0%% [%.*s]", decimal_sep, bar_cells,
             "..................................................");
  else
    _cprintf("  0%c0%%", decimal_sep);
  if (field_shown)
    _cprintf(" %-6s %*s %s", rescue_phase, failed_width, format_number(rescue_failed), phase_unit);
  _cprintf(" %s", total_text);
}

void start_bar(std::uint32_t total) {
  // Each bar stands on a line of its own, from its first column.
  if (con_column() != 1) {
    _putch('\r');
    con_clear_eol();
  }
  width = static_cast<int>(std::strlen(format_number(total)));
  bar_total = total;
  lay_out(con_width());
  draw_start(total);
  failed_due = false;
  // clock() unqualified, here and below: the host build supplies its own
  // through a macro named clock, under which std::clock() would not compile.
  start_time = clock();
  last_estimate_time = 0;
  reference_position = 0;
  estimated = false;
  time_chars = 0;
  cells_drawn = 0;
  redraw_due = true;
  held_back = false;
}

// The console's width changed since the line was laid out: the line is
// drawn again for the new width, on its own row.
void lay_out_again(int console_width) {
  _putch('\r');
  con_clear_eol();
  lay_out(console_width);
  draw_start(bar_total);
  cells_drawn = 0;
  time_chars = 0;
  last_time_shown = -1;
  failed_due = field_shown;
}

// Brings the estimated finish up to date; false when no time can be shown yet
// (no estimate made on this bar, or one due without a sector copied since
// the reference position, whose rate is unknown).
bool update_estimate(std::uint32_t done, std::uint32_t total, long elapsed) {
  long interval = elapsed - last_estimate_time;
  if (interval < estimate_interval) return estimated;
  if (done == reference_position) return false;  // retried at the next update
  std::uint64_t left_ms = static_cast<std::uint64_t>(total - done) *
                          static_cast<std::uint64_t>(interval) / (done - reference_position);
  estimated_finish = elapsed + static_cast<std::int64_t>(left_ms);
  last_estimate_time = static_cast<std::int32_t>(elapsed);
  reference_position = done;
  estimated = true;
  return true;
}

void draw_time(long elapsed) {
  std::int64_t left = estimated_finish - elapsed;
  std::int64_t secs = left > 0 ? left / 1000 : 0;
  if (secs > 0x7FFFFFFF) secs = 0x7FFFFFFF;
  if (secs == last_time_shown) return;
  auto shown = static_cast<int>(secs);
  char text[16];
  int chars = std::snprintf(text, sizeof text, "%2d%c%02d", shown / 60, time_sep, shown % 60);
  if (chars > time_room) return;
  con_goto(count_column + width + time_gap, con_row());
  _cputs(text);
  // A shorter value (99:59 after 100:00) blanks what the longer one left.
  for (int i = chars; i < time_chars; ++i) _putch(' ');
  if (chars > time_chars) time_chars = chars;
  last_time_shown = shown;
}

void draw_failed() {
  con_goto(failed_column, con_row());
  _cprintf("%*s", failed_width, format_number(rescue_failed));
  failed_due = false;
}

void draw_bar(std::uint32_t done, std::uint32_t total, long elapsed, bool timed) {
  // Read at every drawing, so that a resized console never gets a line
  // that wraps onto a new row.
  int console_width = con_width();
  if (console_width != layout_width) {
    bool full_before = layout_width == 0 || layout_width >= full_line_width;
    bool full_now = console_width == 0 || console_width >= full_line_width;
    if (full_before && full_now)
      layout_width = console_width;
    else
      lay_out_again(console_width);
  }
  // Per mille in 64 bits: done x 1000 passes 32 bits above 4,294,967 sectors.
  auto pm = static_cast<int>(static_cast<std::uint64_t>(done) * 1000 / total);
  _cprintf("\r%3d%c%d", pm / 10, decimal_sep, pm % 10);

  if (bar_cells != 0) {
    con_goto(bar_column + cells_drawn, con_row());
    const char* chars = bar_chars[ascii_bar ? 1 : 0];
    // Quarter cells due; for the full bar of 50 cells, the half-percent steps.
    int quarter_steps = pm * bar_cells * 4 / 1000;
    for (int due = quarter_steps / 4; cells_drawn < due; ++cells_drawn)
      _putch(static_cast<unsigned char>(chars[3]));
    if (int quarters = quarter_steps % 4; quarters != 0)
      _putch(static_cast<unsigned char>(chars[quarters - 1]));
  }

  if (failed_due) draw_failed();
  con_goto(count_column, con_row());
  _cprintf("%*s", width, format_number(total - done));

  if (timed) draw_time(elapsed);
}

void update_bar(std::uint32_t done, std::uint32_t total) {
  long now = clock();
  long elapsed = now - start_time;
  if (reference_position == 0) {
    reference_position = done;
    last_estimate_time = static_cast<std::int32_t>(elapsed);
  }
  bool timed = update_estimate(done, total, elapsed);

  if (!redraw_due && now - last_drawing < redraw_interval) {
    held_back = true;
    held_done = done;
    held_total = total;
    held_elapsed = elapsed;
    held_timed = timed;
    return;
  }
  redraw_due = false;
  held_back = false;
  last_drawing = now;
  draw_bar(done, total, elapsed, timed);
}

}  // namespace

// Returns the text of value with thousands separators, in the number buffer.
const char* format_number(std::uint32_t value) {
  char* p = number_buf + sizeof number_buf - 1;
  int digits = 0;
  for (;;) {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
    ++digits;
    if (value == 0) return p;
    if (digits == 3) {
      *--p = thousands_sep;
      digits = 0;
    }
  }
}

void print_number(std::FILE* stream, std::uint64_t value) {
  if (value <= 0xFFFFFFFFu) {
    std::fputs(format_number(static_cast<std::uint32_t>(value)), stream);
    return;
  }
  // The millions through format_number, then exactly six digits.
  auto low = static_cast<unsigned>(value % 1000000);
  std::fprintf(stream, "%s,%03u,%03u", format_number(static_cast<std::uint32_t>(value / 1000000)),
               low / 1000, low % 1000);
}

void set_rescue_phase(const char* phase, std::uint32_t failed, std::uint32_t most) {
  set_phase(phase, failed, most, "bad");
}

void set_phase(const char* phase, std::uint32_t count, std::uint32_t most, const char* unit) {
  phase_unit = unit;
  rescue_phase = phase;
  rescue_failed = count;
  failed_width = static_cast<int>(std::strlen(format_number(most)));
  failed_column = 0;
  failed_due = false;
}

void reset_progress() {
  last_time_shown = 0;
  rescue_phase = nullptr;
  phase_unit = "bad";
  rescue_failed = 0;
  failed_width = 0;
  failed_column = 0;
  failed_due = false;
  redraw_due = true;
  held_back = false;
}

// The count is drawn with the bar's next drawing, or before a prompt.
void show_failed_sectors(std::uint32_t failed) {
  if (failed == rescue_failed) return;
  rescue_failed = failed;
  if (failed_column != 0) failed_due = true;
}

// Draws the update held back, if any, and has the next one drawn at once.
void progress_before_prompt() {
  if (held_back) draw_bar(held_done, held_total, held_elapsed, held_timed);
  if (failed_due) draw_failed();
  held_back = false;
  redraw_due = true;
}

// Starts a bar (done = progress_start) or updates it; returns nothing.
void show_progress(std::uint32_t done, std::uint32_t total) {
  if (done == progress_start)
    start_bar(total);
  else
    update_bar(done, total);
}
