// The one way out of every failure message: standard error.
#include "common/report_failure.h"

#include <cstdio>

void write_failure_message(const char* format, std::va_list args) {
  std::vfprintf(stderr, format, args);
}
