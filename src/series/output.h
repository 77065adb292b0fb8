// Standard output of a run: the help, the version and the -s lines.  Each
// write is checked as it is made, and the reason of the first that fails
// is kept for the message at the end, since later calls may leave errno
// saying something else.
#pragma once

#include <cstdio>

namespace denwin::series {

class DataOutput {
 public:
  explicit DataOutput(std::FILE* stream) : stream_(stream) {}

#if defined(__GNUC__)
  __attribute__((format(printf, 2, 3)))
#endif
  void print(const char* pattern, ...);

  // Hands what is held to the system now.
  void flush();

  // The errno of the first write that failed, or 0 while none has.
  int failure() const { return failure_; }

  std::FILE* stream() const { return stream_; }

 private:
  // After a call that returned `result` (negative or EOF on failure).
  void check(int result);

  std::FILE* stream_;
  int failure_ = 0;
};

}  // namespace denwin::series
