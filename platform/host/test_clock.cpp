// Test controls of the host clock.
#include "test_clock.h"

#include "host_state.h"

namespace host_test {

void set_clock(long milliseconds) {
  host::manual_clock = true;
  host::manual_now = milliseconds;
}

void advance_clock(long milliseconds) {
  host::manual_clock = true;
  host::manual_now += milliseconds;
}

void real_clock() {
  host::manual_clock = false;
  host::manual_now = 0;
  host::manual_read_ms = 0;
}

void clock_per_read(long milliseconds) { host::manual_read_ms = milliseconds; }

}  // namespace host_test
