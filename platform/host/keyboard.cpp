// Host face of the runtime's keyboard input and of the console's control
// events: keys and events come from a queue that the tests fill. With the
// queue empty no key is waiting, _getch fails and a wait on "CONIN$" fails,
// as without a console.
#include <deque>
#include <vector>

#include "host_state.h"
#include "test_keyboard.h"

using namespace host;

namespace {

struct key_event {
  int code;
  int polls;        // _kbhit calls that see nothing before this entry is there
  bool when_asked;  // typed only once the program waits for a key
  bool control;     // a console control event (code is its type), not a key
};

std::deque<key_event> keys;
unsigned keys_read = 0;
std::vector<PHANDLER_ROUTINE> handlers;  // the last one added is asked first
unsigned events_unhandled = 0;

void deliver(DWORD event) {
  for (auto h = handlers.rbegin(); h != handlers.rend(); ++h)
    if ((*h)(event)) return;
  ++events_unhandled;  // Windows would end the process here
}

// Delivers the control events at the front of the queue that are due.
void deliver_due_events() {
  while (!keys.empty() && keys.front().control && !keys.front().when_asked &&
         keys.front().polls == 0) {
    auto event = static_cast<DWORD>(keys.front().code);
    keys.pop_front();
    deliver(event);
  }
}

}  // namespace

int _kbhit() {
  deliver_due_events();
  if (keys.empty()) return 0;
  key_event& next = keys.front();
  if (next.when_asked) return 0;
  if (next.polls > 0) {
    --next.polls;
    return 0;
  }
  return 1;
}

// Waits as Wine's _getch does: a control event runs the handlers and the
// wait goes on for a key.
int _getch() {
  for (;;) {
    if (keys.empty()) return -1;
    key_event next = keys.front();
    keys.pop_front();
    if (next.control) {
      deliver(static_cast<DWORD>(next.code));
      continue;
    }
    ++keys_read;
    return next.code;
  }
}

namespace host {

HANDLE open_console_input() { return new_handle(handle_kind::console_input); }

}  // namespace host

BOOL GetConsoleMode(HANDLE h, DWORD* mode) {
  auto* obj = static_cast<handle_object*>(h);
  if (obj == nullptr || h == INVALID_HANDLE_VALUE || obj->kind != handle_kind::console_input) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  *mode = 0x1F7;  // processed, line and echo input, and the rest of Windows' default
  return TRUE;
}

// A wait on the console input: the next entry is typed now. A key wakes the
// wait; an event is delivered and the wait times out.
DWORD WaitForSingleObject(HANDLE h, DWORD) {
  auto* obj = static_cast<handle_object*>(h);
  if (obj == nullptr || h == INVALID_HANDLE_VALUE || obj->kind != handle_kind::console_input ||
      keys.empty()) {
    last_error = ERROR_INVALID_HANDLE;
    return WAIT_FAILED;
  }
  key_event& next = keys.front();
  next.when_asked = false;
  next.polls = 0;
  if (!next.control) return WAIT_OBJECT_0;
  deliver_due_events();
  return WAIT_TIMEOUT;
}

void Sleep(DWORD) {}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  for (auto h = handlers.begin(); h != handlers.end(); ++h) {
    if (*h != handler) continue;
    if (add) return TRUE;
    handlers.erase(h);
    return TRUE;
  }
  if (add) handlers.push_back(handler);
  return add;
}

namespace host_test {

void reset_keyboard() {
  keys.clear();
  keys_read = 0;
  events_unhandled = 0;
}

void type_key(int code, int polls) { keys.push_back({code, polls, false, false}); }

void type_key_when_asked(int code) { keys.push_back({code, 0, true, false}); }

void type_two_code_key_when_asked(int first, int second) {
  keys.push_back({first, 0, true, false});
  keys.push_back({second, 0, false, false});
}

void send_console_event(DWORD event, int polls) {
  keys.push_back({static_cast<int>(event), polls, false, true});
}

void send_console_event_when_asked(DWORD event) {
  keys.push_back({static_cast<int>(event), 0, true, true});
}

bool raise_console_event(DWORD event) {
  unsigned before = events_unhandled;
  deliver(event);
  return events_unhandled == before;
}

unsigned keys_waiting() { return static_cast<unsigned>(keys.size()); }

unsigned keys_taken() { return keys_read; }

}  // namespace host_test
