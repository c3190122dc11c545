// Test control of the host clock: once set, clock() stands still at the
// value the test gives it until the test moves it.
#pragma once

namespace host_test {

void set_clock(long milliseconds);
void advance_clock(long milliseconds);
void real_clock();  // back to the running wall clock

}  // namespace host_test
