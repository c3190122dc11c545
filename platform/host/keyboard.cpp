// Host face of the runtime's keyboard input and of the console's control
// events: keys and events come from a queue that the tests fill. With the
// queue empty no key is waiting, _getch fails and a wait on "CONIN$" fails,
// as without a console.
#include "host_state.h"

using namespace host;

namespace {

// Delivers the control events at the front of the queue that are due.
void deliver_due_events() {
  while (!keys.empty() && keys.front().control && !keys.front().when_asked &&
         keys.front().polls == 0) {
    auto event = static_cast<DWORD>(keys.front().code);
    keys.pop_front();
    deliver_console_event(event);
  }
}

}  // namespace

namespace host {

HANDLE open_console_input() { return new_handle(handle_kind::console_input); }

void deliver_console_event(DWORD event) {
  for (auto h = control_handlers.rbegin(); h != control_handlers.rend(); ++h)
    if ((*h)(event)) return;
  ++events_unhandled;
}

}  // namespace host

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
  key_wait_begins();
  for (;;) {
    if (keys.empty()) return -1;
    key_event next = keys.front();
    keys.pop_front();
    if (next.control) {
      deliver_console_event(static_cast<DWORD>(next.code));
      continue;
    }
    ++keys_read;
    return next.code;
  }
}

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
  key_wait_begins();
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
  for (auto h = control_handlers.begin(); h != control_handlers.end(); ++h) {
    if (*h != handler) continue;
    if (add) return TRUE;
    control_handlers.erase(h);
    return TRUE;
  }
  if (add) control_handlers.push_back(handler);
  return add;
}
