// The command line of tarbok: the help text and the option scan.
#pragma once

#include "boot_extractor/tarbok_status.h"

// Writes the help text to standard output.
void show_usage();
// Scans every argument into the run state. Returns status_done, or
// status_command_line after the message.
tarbok_status scan_arguments(int argc, char** argv);
