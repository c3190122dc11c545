// The one message of a failure, and its status.
#include <cstdarg>
#include <cstdio>

#include "imager/imager.h"

exit_status report_failure(exit_status status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  return status;
}
