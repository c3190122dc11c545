// The image's name: the one given, or one made from the disc's label, fit
// for a file and for the names made from it.
#pragma once

#include "imager/exit_status.h"

#include <cstddef>
#include <optional>

// Fills image_name with the label and ".ISO", or ".I" in split mode.
void make_default_name();
// The same from a label of length bytes, which ends early at a space or a
// NUL: up to that, bytes unfit for a file name as '_', a device name made a
// file's, CD or DVD when empty, then the extension.
void name_from_label(const unsigned char* label, std::size_t length);
// Sets image_name from the name argument, or the default one when it is
// nullptr. The name must fit its buffer, with room for the piece letter in
// split mode, and so must the names made from it; it is never cut. Returns
// nothing when it fits, otherwise status_cannot_write after the message.
std::optional<exit_status> settle_name(const char* argument);
// The last part of a file's name: what follows its last '\', '/' or ':'.
const char* name_last_part(const char* name);
