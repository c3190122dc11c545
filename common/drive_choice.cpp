// The drive choice: asks the system for the drive's type.
#include "common/drive_choice.h"

#include "common/report_failure.h"
#include "disc_access/disc_access.h"

#include <cctype>

bool choose_cdrom_drive(char typed, int& drive) {
  if (typed == '\0') {
    drive = find_first_cdrom();
    if (drive == -1) return report_failure(false, "ERROR: No CD-ROM drives assigned.\n");
    return true;
  }
  unsigned char letter = static_cast<unsigned char>(typed);
  // A non-letter ('@' and '`' included) is shown as typed.
  char shown = static_cast<char>(std::toupper(letter));
  bool is_letter = std::isalpha(letter) != 0;
  if (is_letter) drive = shown - 'A';
  char root[4] = {shown, ':', '/', '\0'};
  if (!is_letter || GetDriveTypeA(root) != DRIVE_CDROM)
    return report_failure(false, "ERROR: %c: is not a CD-ROM drive.\n", shown);
  return true;
}
