// denwin-series: converts many density slices, raw or DICOM data sets,
// into grey or colour images in one process, with worker threads.
#include <memory>

#include "dicom/dicom_reader.h"
#include "platform/platform.h"
#include "series/program.h"

int main(int argc, char** argv) {
  denwin::platform::reserve_standard_streams();
  denwin::platform::ignore_write_signals();
  denwin::platform::install_stop_handler();
  // Each PNG image takes and frees its compressor's state, a few hundred
  // KiB, on one of many threads.
  denwin::platform::keep_freed_memory();
  // The decoders of data sets, registered before any worker starts and
  // given back before the process ends, unless a signal leaves workers
  // that may still be decoding.
  auto codecs = std::make_unique<denwin::dicom::Codecs>();
  const denwin::series::SeriesEnding ending =
      denwin::series::run_program(argc - 1, argv + 1, stdout, stderr);
  if (ending.signal != 0) static_cast<void>(codecs.release());
  codecs.reset();
  if (ending.signal != 0) denwin::platform::end_by_signal(ending.signal);
  return ending.status;
}
