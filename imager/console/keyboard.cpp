// Console input of drevik: Ctrl-C and Ctrl-Break caught by a control handler,
// and a wait for a key that also ends when one of them comes.
#include "imager/console/console.h"

#include <atomic>
#include <ctime>

namespace {

constexpr DWORD wait_step = 100;  // ms between looks at the interrupt flag
// Under Wine on a terminal each _kbhit is a round trip to the console, which
// costs more than copying a chunk; a pause within 0.1 s is soon enough.
constexpr long poll_interval = 100;  // ms

// The system runs the control handler on a thread of its own: this flag is
// all that the handler and the program share.
std::atomic<bool> interrupt_flag{false};

HANDLE con_in = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE: no console input to wait on
bool con_in_opened = false;

long last_poll = 0;    // clock() at the last _kbhit of key_typed
bool poll_due = true;  // the next key_typed asks whatever the time

BOOL WINAPI on_console_event(DWORD event) {
  // Closing the console, logging off and shutting down keep their default.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupt_flag = true;
  return TRUE;
}

void open_console_input() {
  con_in_opened = true;
  con_in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (con_in != INVALID_HANDLE_VALUE && !GetConsoleMode(con_in, &mode)) {
    CloseHandle(con_in);
    con_in = INVALID_HANDLE_VALUE;
  }
}

}  // namespace

void catch_interrupts() {
  interrupt_flag = false;
  poll_due = true;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupted() { return interrupt_flag; }

// The wait on the console input also has Wine read keys from a terminal
// before the program's first _getch.
int wait_key() {
  if (!con_in_opened) open_console_input();
  while (con_in != INVALID_HANDLE_VALUE && !interrupt_flag) {
    DWORD woken = WaitForSingleObject(con_in, wait_step);
    if (woken == WAIT_FAILED || _kbhit()) break;
    // Input other than a key (a key release, a focus change) stays unread.
    if (woken == WAIT_OBJECT_0) Sleep(wait_step);
  }
  if (interrupt_flag) return interrupt_key;
  poll_due = true;
  int key = _getch();
  // _getch turns processed input off while it waits, so Ctrl-C can come as
  // its key code; Ctrl-Break still runs the handler meanwhile.
  if (key == interrupt_key) interrupt_flag = true;
  return interrupt_flag ? interrupt_key : key;
}

bool key_typed() {
  // clock() unqualified: the host build supplies its own through a macro.
  long now = clock();
  if (!poll_due && now - last_poll < poll_interval) return false;
  poll_due = false;
  last_poll = now;
  return _kbhit() != 0;
}
