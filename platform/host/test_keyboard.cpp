// Test controls of the host keyboard.
#include "test_keyboard.h"

#include <utility>

#include "host_state.h"

namespace host_test {

void reset_keyboard() {
  host::keys.clear();
  host::keys_read = 0;
  host::events_unhandled = 0;
  host::reads_before_event = 0;
  host::on_key_wait = nullptr;
}

void type_key(int code, int polls) { host::keys.push_back({code, polls, false, false}); }

void type_key_when_asked(int code) { host::keys.push_back({code, 0, true, false}); }

void type_two_code_key_when_asked(int first, int second) {
  host::keys.push_back({first, 0, true, false});
  host::keys.push_back({second, 0, false, false});
}

void send_console_event(DWORD event, int polls) {
  host::keys.push_back({static_cast<int>(event), polls, false, true});
}

void send_console_event_when_asked(DWORD event) {
  host::keys.push_back({static_cast<int>(event), 0, true, true});
}

void send_console_event_on_read(DWORD event, unsigned reads) {
  host::event_on_read = event;
  host::reads_before_event = reads;
}

bool raise_console_event(DWORD event) {
  unsigned before = host::events_unhandled;
  host::deliver_console_event(event);
  return host::events_unhandled == before;
}

void at_next_key_wait(std::function<void()> action) { host::on_key_wait = std::move(action); }

unsigned keys_waiting() { return static_cast<unsigned>(host::keys.size()); }

unsigned keys_taken() { return host::keys_read; }

}  // namespace host_test
