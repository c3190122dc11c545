// The exit statuses of drevik.
#pragma once

enum exit_status : int {
  status_done = 0,          // the image was written, or the help text shown
  status_no_memory = 1,     // no transfer buffer; -c: no MD5 and SHA-1 from the system
  status_bad_option = 1,    // an argument that looks like an option and is none
  status_no_disc = 2,       // no CD-ROM drive, or its disc cannot be opened or recognised
  status_kept = 3,          // the user kept an existing image file
  status_cannot_write = 4,  // no room, no image or checksum file, name too long, too many pieces
  status_aborted = 5,       // the user aborted at a prompt
  status_damaged = 6,       // written, but some sectors could not be read; the map lists them
  status_differs = 7,       // -v: written, but the disc read again differs from the image
};
