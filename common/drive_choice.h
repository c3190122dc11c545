// Choosing the CD-ROM drive that a program reads: the one named, or else
// the first one the system lists.
#pragma once

// Sets drive (0 = A) to the drive whose letter typed is, in either case,
// or, when typed is '\0' (no drive named), to the first CD-ROM drive.
// Returns false after the message when there is no CD-ROM drive, or when
// the named drive is none (a character that is no letter names none; drive
// then stays as it was).
bool choose_cdrom_drive(char typed, int& drive);
