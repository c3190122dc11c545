// The run of drevik.
#pragma once

#include "imager/exit_status.h"

#include <optional>

// The whole run of drevik; returns the process exit status.
int drevik_run(int argc, char** argv);
// From the help test to the letter place: the drive opened, the disc
// recognised, size, split mode and name settled. Returns nothing to go on
// with the image, otherwise the exit status (after its message).
std::optional<exit_status> settle_image(int argc, char** argv);
