// The one message of a failure, for both programs: each passes its own
// exit status type through.
#pragma once

#include <cstdarg>

// Writes the message, made from format and its arguments as by printf, to
// standard error.
void write_failure_message(const char* format, std::va_list args);

// Writes the message (a printf format and its arguments) to standard error
// and returns status, for every failure of a run.
template <typename Status>
[[gnu::format(printf, 2, 3)]] Status report_failure(Status status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  write_failure_message(format, args);
  va_end(args);
  return status;
}
