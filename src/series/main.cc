// denwin-series: converts many raw density slices into greyscale Targa
// images in one process, with worker threads.
#include "platform/platform.h"
#include "series/program.h"

int main(int argc, char** argv) {
  denwin::platform::reserve_standard_streams();
  denwin::platform::ignore_write_signals();
  denwin::platform::install_stop_handler();
  const denwin::series::SeriesEnding ending =
      denwin::series::run_program(argc - 1, argv + 1, stdout, stderr);
  if (ending.signal != 0) denwin::platform::end_by_signal(ending.signal);
  return ending.status;
}
