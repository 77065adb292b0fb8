#include "series/job.h"

#include <cerrno>

#include "convert/convert.h"

namespace denwin::series {

namespace {

// The extremes of a file start at the far ends of their ranges, so that
// they end as the true extremes.
constexpr DensityStats kTrueStart{32767, -32768, 255, 0};

FileResult failed(FileOutcome outcome, int reason, FileResult result) {
  result.outcome = outcome;
  result.reason = reason;
  return result;
}

}  // namespace

FileResult convert_job(const Job& job, const JobSettings& settings, Converter& converter,
                       Replacing& replacing, Temporary& temporary) {
  FileResult result;
  SliceReader& reader = converter.reader;
  ImageWriter& writer = converter.writer;
  if (!reader.open(job.input)) return failed(FileOutcome::kOpenFailed, errno, result);
  result.sized = reader.regular_size(result.size);
  if (!reader.skip_header(settings.header_blocks)) {
    const int reason = errno;
    reader.close();
    return failed(FileOutcome::kReadFailed, reason, result);
  }

  int reason = 0;
  const Step created = replacing.create(job.image, temporary, reason);
  if (created != Step::kDone) {
    reader.close();
    return failed(created == Step::kStopped ? FileOutcome::kStopped : FileOutcome::kWriteFailed,
                  reason, result);
  }
  // The writer closes its own handle on the file; the temporary keeps one
  // until it is committed.
  platform::Handle handle;
  if (!platform::duplicate(temporary.handle, handle)) {
    reason = errno;
    reader.close();
    replacing.abandon(temporary);
    return failed(FileOutcome::kWriteFailed, reason, result);
  }
  writer.adopt(handle);
  const ConversionOutcome conversion =
      convert_slice(reader, settings.mapping, writer, kTrueStart);
  reason = errno;
  result.stats = conversion.stats;
  if (conversion.result != ConversionResult::kCompleted) {
    reader.close();
    writer.abandon();
    replacing.abandon(temporary);
    return failed(conversion.result == ConversionResult::kReadFailed ? FileOutcome::kReadFailed
                                                                     : FileOutcome::kWriteFailed,
                  reason, result);
  }
  replacing.written(temporary);
  return result;
}

}  // namespace denwin::series
