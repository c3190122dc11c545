// The exit statuses of tarbok.
#pragma once

enum tarbok_status : int {
  status_done = 0,
  status_command_line = 1,   // an unknown option or a missing argument
  status_no_memory = 2,      // no transfer buffer
  status_bad_source = 3,     // no such drive, cannot open, not El Torito, invalid catalog
  status_cannot_create = 4,  // the output file
  status_read_write = 5,     // a read or a write failed
  status_no_size = 6,        // nothing sizes a UEFI boot image above 0
  status_cut = 7,            // an image or partition runs past the end of the disc
};
