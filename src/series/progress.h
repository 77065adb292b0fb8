// The progress line on a terminal: drawn once a run has lasted a while,
// redrawn a few times a second with the count of files finished, cleared
// before anything else is written to the terminal and at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>

namespace denwin::series {

class Progress {
 public:
  // Drawn on `err` only when it is a terminal.
  Progress(std::FILE* err, std::size_t total);

  void update(std::size_t finished);
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* err_;
  std::size_t total_;
  bool shown_;
  Clock::time_point start_;
  Clock::time_point drawn_at_;
  int drawn_ = 0;  // characters on the line now
};

}  // namespace denwin::series
