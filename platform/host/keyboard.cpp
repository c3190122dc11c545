// Host face of the runtime's keyboard input: keys come from a queue that the
// tests fill. With the queue empty no key is waiting and _getch fails, as
// without a console.
#include <deque>

#include "host_state.h"
#include "test_keyboard.h"

namespace {

struct key_event {
  int code;
  int polls;        // _kbhit calls that see nothing before this key is there
  bool when_asked;  // typed only once the program waits for a key
};

std::deque<key_event> keys;
unsigned keys_read = 0;

}  // namespace

int _kbhit() {
  if (keys.empty()) return 0;
  key_event& next = keys.front();
  if (next.when_asked) return 0;
  if (next.polls > 0) {
    --next.polls;
    return 0;
  }
  return 1;
}

int _getch() {
  if (keys.empty()) return -1;
  int code = keys.front().code;
  keys.pop_front();
  ++keys_read;
  return code;
}

namespace host_test {

void reset_keyboard() {
  keys.clear();
  keys_read = 0;
}

void type_key(int code, int polls) { keys.push_back({code, polls, false}); }

void type_key_when_asked(int code) { keys.push_back({code, 0, true}); }

void type_two_code_key_when_asked(int first, int second) {
  keys.push_back({first, 0, true});
  keys.push_back({second, 0, false});
}

unsigned keys_waiting() { return static_cast<unsigned>(keys.size()); }

unsigned keys_taken() { return keys_read; }

}  // namespace host_test
