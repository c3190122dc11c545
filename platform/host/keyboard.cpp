// Host face of the runtime's keyboard input: keys come from a queue that the
// tests fill. With the queue empty no key is waiting and _getch fails, as
// without a console.
#include "host_state.h"

using namespace host;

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
