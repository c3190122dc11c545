// Test control of the host clock: once set, clock() stands still at the
// value the test gives it until the test moves it.
#pragma once

namespace host_test {

void set_clock(long milliseconds);
void advance_clock(long milliseconds);
void real_clock();  // back to the running wall clock
// Reads that take this long: each ReadFile, of a drive or of a file, moves
// the set clock on by milliseconds (0 after real_clock).
void clock_per_read(long milliseconds);

}  // namespace host_test
