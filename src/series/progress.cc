/*
 * Draws a status line on a terminal at a limited rate. update() records the width drawn, so that
 * clear() can blank just those columns.
 */
#include "series/progress.h"

#include "platform/platform.h"

namespace denwin::series {

namespace {

constexpr auto kFirstDraw = std::chrono::milliseconds(500);
constexpr auto kRedraw = std::chrono::milliseconds(200);

}  // namespace

Progress::Progress(std::FILE* err, std::size_t total)
    : err_(err), total_(total), shown_(platform::is_terminal(err)), start_(Clock::now()) {}

void Progress::update(std::size_t finished) {
  if (!shown_) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < kFirstDraw || now - drawn_at_ < kRedraw) return;
  // At least 0.5 after the check above, so the rate never divides by zero.
  const double seconds = std::chrono::duration<double>(now - start_).count();
  clear();
  drawn_ = std::fprintf(err_, "%zu/%zu slices, %.0f slices/s", finished, total_,
                        static_cast<double>(finished) / seconds);
  std::fflush(err_);
  drawn_at_ = now;
}

void Progress::clear() {
  if (drawn_ <= 0) return;
  // For 12 characters drawn, 12 spaces between two carriage returns.
  std::fprintf(err_, "\r%*s\r", drawn_, "");
  std::fflush(err_);
  drawn_ = 0;
}

}  // namespace denwin::series
