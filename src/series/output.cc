#include "series/output.h"

#include <cerrno>
#include <cstdarg>

namespace denwin::series {

void DataOutput::print(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  errno = 0;
  const int result = std::vfprintf(stream_, pattern, args);
  va_end(args);
  check(result);
}

void DataOutput::flush() {
  errno = 0;
  check(std::fflush(stream_));
}

void DataOutput::check(int result) {
  if (failure_ != 0 || (result >= 0 && !std::ferror(stream_))) return;
  // A stream can fail without a reason from the system: a write that took
  // nothing.
  failure_ = errno != 0 ? errno : EIO;
}

}  // namespace denwin::series
