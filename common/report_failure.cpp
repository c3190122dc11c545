// Failure messages go to standard error, unbuffered there, so that they
// stand after whatever standard output showed before them.
#include "common/report_failure.h"

#include <cstdio>

void write_failure_message(const char* format, std::va_list args) {
  std::vfprintf(stderr, format, args);
}
