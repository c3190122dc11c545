// The first argument that asks either program for its help text.
#pragma once

// Returns true when arg asks for the help text: it starts with '?', has '?'
// second ("-?", "/?"), or is "--help".
bool is_help_request(const char* arg);
