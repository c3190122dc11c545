// The command line of drevik: the help text and the scan of the arguments.
#pragma once

// What the scan found besides the run state.
extern char drive_char;             // the drive argument's character as typed
extern const char* image_argument;  // the image name argument, copied once settled
extern const char* unknown_option;  // the first argument that looks like an option and is none

// Writes the help text to standard output.
void show_help();
// Puts back what any run sets, as a process starts: the run state, the
// disc's layout, the rescue's map, what the progress line carries from bar to
// bar, the options. Runs begin with it; the unit tests call it between runs.
void reset_run_state();
// Sets up the run state from the command line alone.
void scan_arguments(int argc, char** argv);
