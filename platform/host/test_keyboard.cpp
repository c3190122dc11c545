// Test controls of the host keyboard.
#include "test_keyboard.h"

#include "host_state.h"

namespace host_test {

void reset_keyboard() {
  host::keys.clear();
  host::keys_read = 0;
}

void type_key(int code, int polls) { host::keys.push_back({code, polls, false}); }

void type_key_when_asked(int code) { host::keys.push_back({code, 0, true}); }

void type_two_code_key_when_asked(int first, int second) {
  host::keys.push_back({first, 0, true});
  host::keys.push_back({second, 0, false});
}

unsigned keys_waiting() { return static_cast<unsigned>(host::keys.size()); }

unsigned keys_taken() { return host::keys_read; }

}  // namespace host_test
