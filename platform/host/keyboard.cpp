// Host face of the runtime's keyboard input: no key is ever waiting and a
// key cannot be read.
#include "host_state.h"

int _kbhit() { return 0; }
int _getch() { return -1; }
