// The help request: the first argument alone decides.
#include "common/help_request.h"

#include <cstring>

bool is_help_request(const char* arg) {
  return arg[0] == '?' || (arg[0] != '\0' && arg[1] == '?') || std::strcmp(arg, "--help") == 0;
}
