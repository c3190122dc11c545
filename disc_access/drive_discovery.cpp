// Finding the first CD-ROM drive of the machine.
#include "disc_access/disc_access.h"

int find_first_cdrom() {
  // Four characters per drive ("E:\" and a terminator) and a final
  // terminator: 105 bytes hold all 26.
  char list[128];
  DWORD length = GetLogicalDriveStringsA(sizeof list, list);
  if (length == 0 || length >= sizeof list) return -1;
  for (DWORD at = 0; at < length; at += 4) {
    if (GetDriveTypeA(list + at) == DRIVE_CDROM) return list[at] - 'A';
  }
  return -1;
}
