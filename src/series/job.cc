#include "series/job.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "convert/convert.h"
#include "series/messages.h"

namespace denwin::series {

namespace {

// The extremes of a file start at the far ends of their ranges, so that
// they end as the true extremes.
constexpr DensityStats kNoExtremesYet{32767, -32768, 255, 0};

FileResult failed(FileOutcome outcome, int reason, FileResult result) {
  result.outcome = outcome;
  result.reason = reason;
  return result;
}

// The message of a data set that is not converted, without its name.
std::string refusal_text(const dicom::Refusal& why) {
  using dicom::Problem;
  switch (why.problem) {
    case Problem::kNone:
      break;
    case Problem::kUnreadable:
      return format_text(kDicomUnreadable, why.detail.c_str());
    case Problem::kLongStream:
      return format_text(kDicomLongStream, why.detail.c_str());
    case Problem::kNoPixelData:
      return kDicomNoPixelData;
    case Problem::kMissing:
      return format_text(kDicomMissing, why.detail.c_str());
    case Problem::kBadValue:
      return format_text(kDicomBadValue, why.detail.c_str(), why.value.c_str());
    case Problem::kColour:
      return format_text(kDicomColour, why.value.c_str());
    case Problem::kSyntax:
      return format_text(kDicomSyntax, why.detail.c_str(),
                         why.value.empty() ? "" : (" (" + why.value + ")").c_str());
    case Problem::kShortPixelData:
      return format_text(kDicomShort, why.detail.c_str(), why.value.c_str());
    case Problem::kTooLarge:
      return format_text(kDicomTooLarge, why.detail.c_str());
    case Problem::kDecodeFailed:
      return format_text(kDicomDecodeFailed, why.detail.c_str());
    case Problem::kNotBuilt:
      return kDicomNotBuilt;
    case Problem::kNoModule:
      return format_text(kDicomNoModule, why.detail.c_str());
  }
  return {};
}

bool same_rule(const WindowRule& a, const WindowRule& b) {
  return a.function == b.function && a.lower == b.lower && a.upper == b.upper &&
         a.lower_part == b.lower_part && a.upper_part == b.upper_part && a.centre == b.centre &&
         a.width == b.width && a.centre_part == b.centre_part && a.width_part == b.width_part &&
         a.no_data == b.no_data && a.invert == b.invert;
}

bool same_key(const DataSetKey& a, const DataSetKey& b) {
  if (a.rules.size() != b.rules.size()) return false;
  for (const bool lut : a.luts)
    if (lut) return false;
  for (std::size_t i = 0; i < a.rules.size(); ++i)
    if (!same_rule(a.rules[i], b.rules[i])) return false;
  return a.format == b.format && a.rescale.slope == b.rescale.slope &&
         a.rescale.intercept == b.rescale.intercept && a.traits.reversed == b.traits.reversed &&
         a.traits.padded == b.traits.padded && a.traits.padding_low == b.traits.padding_low &&
         a.traits.padding_high == b.traits.padding_high && a.traits.padding == b.traits.padding &&
         a.traits.invert == b.traits.invert;
}

// The level of each lane value through the data set's VOI LUT: its
// density rounded down, the entry of that input (the first or the last
// beyond them), scaled to 0..255 as floor(v * 255 / (2^bits - 1)).
std::vector<std::uint8_t> lut_levels(const dicom::DataSet& set, SampleFormat format,
                                     const Rescale& rescale) {
  std::vector<std::uint8_t> levels(65536);
  const dicom::VoiLut& lut = set.lut;
  const auto last = static_cast<Nanos>(lut.entries.size() - 1);
  const Nanos most = (Nanos{1} << lut.bits) - 1;
  for (std::int32_t lane = -32768; lane <= 32767; ++lane) {
    const Nanos density = density_nanos(rescale, stored_value(static_cast<std::int16_t>(lane), format));
    Nanos input = density / kNanosPerUnit;
    if (input * kNanosPerUnit > density) --input;  // rounded down, below 0 too
    const Nanos index = std::min(std::max<Nanos>(input - lut.first, 0), last);
    const Nanos value = std::min<Nanos>(lut.entries[static_cast<std::size_t>(index)], most);
    levels[static_cast<std::size_t>(lane + 32768)] = static_cast<std::uint8_t>(value * 255 / most);
  }
  return levels;
}

// The name of --window=file:N as given.
std::string file_window_name(int number) {
  return number == 1 ? "file" : "file:" + std::to_string(number);
}

// Each window's rule for this data set: its own windows put in for
// --window=file:N; false, with the message, when it has not the window.
bool data_set_rules(const RunDescription& run, const dicom::DataSet& set,
                    std::vector<WindowRule>& rules, std::vector<bool>& luts,
                    std::string& refusal) {
  rules.clear();
  for (const WindowDescription& window : run.windows) rules.push_back(window.rule);
  luts.assign(rules.size(), false);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const int number = run.windows[i].file_window;
    if (number == 0) continue;
    const int count = static_cast<int>(set.windows.size());
    // No Window Center: the first VOI LUT, for --window=file.
    if (count == 0 && number == 1 && set.has_lut) {
      luts[i] = true;
      continue;
    }
    if (count < number) {
      refusal = count == 0 ? format_text(kDicomNoWindow, file_window_name(number).c_str())
                           : format_text(kDicomFewWindows, file_window_name(number).c_str(),
                                         count, number);
      return false;
    }
    WindowRule& rule = rules[i];
    if (!run.input.function_given)
      rule.function = set.function_given ? set.function : WindowFunction::kLinear;
    const dicom::FileWindow& window = set.windows[static_cast<std::size_t>(number - 1)];
    const std::int64_t least = rule.function == WindowFunction::kLinear ? kNanosPerUnit : 1;
    // Beyond 2^32 units the width is refused as it is on the command line.
    if (window.width < least || window.width / kNanosPerUnit >= (std::int64_t{1} << 32)) {
      refusal = format_text(kDicomBadValue, "Window Width", decimal_text(window.width).c_str());
      return false;
    }
    split_units(window.centre, rule.centre, rule.centre_part);
    split_units(window.width, rule.width, rule.width_part);
  }
  return true;
}

// The extremes of a frame's lane values (geometry.h), padding left out:
// 16-bit lanes in a loop without branches, which the compiler vectorises.
template <bool kPadded>
void lane_extremes(const std::uint16_t* frame, std::size_t count, std::uint16_t flip,
                   std::uint16_t padding_low, std::uint16_t padding_span, std::int16_t& low,
                   std::int16_t& high) {
  std::int16_t lowest = INT16_MAX, highest = INT16_MIN;
  for (std::size_t i = 0; i < count; ++i) {
    const auto bits = static_cast<std::uint16_t>(frame[i] ^ flip);
    // Padding lies no further above its lowest lane than the span, counted
    // without sign: then every bit of `mask` is set.
    const auto offset = static_cast<std::uint16_t>(bits - padding_low);
    const auto mask = static_cast<std::uint16_t>(kPadded ? -(offset <= padding_span) : 0);
    // A padding pixel takes part as the far end of each range.
    const auto for_low = static_cast<std::int16_t>((bits & ~mask) | (0x7FFF & mask));
    const auto for_high = static_cast<std::int16_t>((bits & ~mask) | (0x8000 & mask));
    lowest = for_low < lowest ? for_low : lowest;
    highest = for_high > highest ? for_high : highest;
  }
  low = lowest;
  high = highest;
}

// The extremes of a frame's densities, padding left out.
void note_densities(const dicom::DataSet& set, int index, FileResult& result) {
  const std::uint16_t* frame = set.frame(index);
  const Rescale& rescale = set.rescale_of(index);
  const std::uint16_t flip = set.is_signed ? 0 : 0x8000;  // stored value to lane
  const auto lane_of = [&](std::int32_t stored) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(stored) ^ flip);
  };
  std::int16_t low = 0, high = 0;
  if (set.padded)
    lane_extremes<true>(frame, set.frame_samples(), flip, lane_of(set.padding_low),
                        static_cast<std::uint16_t>(set.padding_high - set.padding_low), low, high);
  else
    lane_extremes<false>(frame, set.frame_samples(), flip, 0, 0, low, high);
  // Every pixel padding leaves the extremes crossed; a lone value of
  // INT16_MAX or INT16_MIN does not.
  result.densities_known = low <= high;
  if (!result.densities_known) return;
  const std::int32_t lowest = stored_value(low, set.format());
  const std::int32_t highest = stored_value(high, set.format());
  result.lowest = density_nanos(rescale, rescale.slope > 0 ? lowest : highest);
  result.highest = density_nanos(rescale, rescale.slope > 0 ? highest : lowest);
}

}  // namespace

bool PixelBudget::take(std::size_t bytes) {
  if (bytes > total_) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return total_ - taken_ >= bytes; });
  taken_ += bytes;
  return true;
}

void PixelBudget::give_back(std::size_t bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    taken_ -= bytes;
  }
  freed_.notify_all();
}

JobWorkspace::JobWorkspace(const RunDescription& run, PixelBudget* given)
    : budget(given), reader(run.input.size) {
  reader.hold_whole_slices(run.input.header_blocks);
  for (const ImageDescription& image : run.images)
    writers.push_back(
        std::make_unique<ImageWriter>(image.layout, ImageWriter::streaming_buffer(image.layout)));
}

namespace {

// The most room for samples that a worker keeps from one data set to the
// next, outside the budget: 1 MiB, a frame of 724 x 724.
constexpr std::size_t kKeptSamples = std::size_t{1} << 19;

// The outcome of a step that created a temporary and did not succeed.
FileOutcome outcome_of(Step step) {
  return step == Step::kStopped ? FileOutcome::kStopped : FileOutcome::kWriteFailed;
}

// Creates the temporary of `image`, a path in `folder` as the plan opened
// it, whose name a file had when the plan looked where `taken`.
Step create_temporary(ImageReplacer& replacing, const platform::Folder& folder,
                      const std::string& image, Temporary& temporary, int& reason, bool taken) {
  return replacing.create(folder, image.substr(platform::folder_length(image.c_str())), temporary,
                          reason, taken);
}

// What one job converts with: its input and images, the folders that
// receive them, the run, the worker's workspace and replacer, and the
// temporaries it fills.
struct JobContext {
  const Job& job;
  const std::vector<platform::Folder>& receiving;
  const RunDescription& run;
  JobWorkspace& workspace;
  ImageReplacer& replacing;
  std::vector<Temporary>& temporaries;
};

// One data set converted: read whole, then each frame into its images.
class DataSetJob : private JobContext {
 public:
  explicit DataSetJob(const JobContext& context)
      : JobContext(context), set_(context.workspace.data_set) {
    result_.data_set = true;
  }

  // `start`: the bytes read from a file that is no regular file, its first.
  FileResult convert(const std::uint8_t* start, std::size_t start_size) {
    const dicom::Refusal why = read(start, start_size);
    if (why.problem != dicom::Problem::kNone) return refuse(refusal_text(why));
    key_ = DataSetKey{set_.format(), set_.rescale,
                      ImageTraits{set_.monochrome1, set_.padded, set_.padding_low,
                                  set_.padding_high, run.input.padding, false},
                      {},
                      {}};
    std::string refusal;
    if (!data_set_rules(run, set_, key_.rules, key_.luts, refusal)) return refuse(refusal);
    fit_writers();
    frames_ = static_cast<std::size_t>(set_.frames);
    if (job.planned_frames != 0 && job.planned_frames != frames_)
      return refuse(format_text(kFramesChanged, static_cast<long long>(frames_),
                                static_cast<long long>(job.planned_frames)));
    base_length_ = base_name(job.input, job.data_set || !job.data_set_images.empty()).size();
    digits_ = std::max<int>(4, static_cast<int>(std::to_string(frames_).size()));
    const std::size_t count = run.images.size();
    temporaries.clear();
    temporaries.resize(count * frames_);
    if (frames_ > 1) {
      for (std::size_t f = 0; f < frames_; ++f)
        for (std::size_t i = 0; i < count; ++i) result_.frame_images.push_back(image_of(f, i));
      result_.frames.resize(frames_);
    }
    for (std::size_t f = 0; f < frames_; ++f)
      if (!convert_frame(f)) return result_;
    release();
    if (frames_ > 1) result_.stats = result_.frames.front().stats;
    for (const Temporary& temporary : temporaries) replacing.written(temporary);
    return result_;
  }

 private:
  // Reads the data set into the workspace's, whose samples' room is kept
  // from the last one, up to kKeptSamples.
  dicom::Refusal read(const std::uint8_t* start, std::size_t start_size) {
    std::vector<std::uint16_t> room = std::move(set_.samples);
    set_ = dicom::DataSet{};
    set_.samples = std::move(room);
    set_.samples.clear();
    dicom::ReadOptions options;
    options.without_header = run.input.kind == InputKind::kDicom;
    options.start = start;
    options.start_size = start_size;
    PixelBudget* budget = workspace.budget;
    if (budget != nullptr) {
      options.reserve = [budget](std::size_t bytes) { return budget->take(bytes); };
      options.give_back = [budget](std::size_t bytes) { budget->give_back(bytes); };
      options.most = budget->total();
    }
    const dicom::Refusal why = dicom::read_data_set(workspace.reader.handle(), options, set_);
    workspace.reader.close();
    return why;
  }

  // Gives the budget back once the samples are gone.
  void release() {
    set_.samples.clear();
    if (set_.samples.capacity() > kKeptSamples) set_.samples = std::vector<std::uint16_t>();
    if (workspace.budget != nullptr && set_.reserved != 0)
      workspace.budget->give_back(set_.reserved);
    set_.reserved = 0;
  }

  FileResult refuse(std::string refusal) {
    release();
    result_.refusal = std::move(refusal);
    return failed(FileOutcome::kRefused, 0, result_);
  }

  // Writers of the data set's size, kept for the next of that size.
  void fit_writers() {
    if (workspace.data_set_size == set_.size()) return;
    workspace.data_set_writers.clear();
    for (const ImageDescription& image : run.images) {
      ImageLayout layout = image.layout;
      layout.size = set_.size();
      workspace.data_set_writers.push_back(
          std::make_unique<ImageWriter>(layout, ImageWriter::streaming_buffer(layout)));
    }
    workspace.data_set_size = set_.size();
  }

  // The mappings of a frame's rescale, kept from the last data set or
  // frame while its key is the same.
  void map_for(const Rescale& rescale) {
    key_.rescale = rescale;
    if (workspace.have_mappings && same_key(key_, workspace.key)) return;
    workspace.data_set_mappings.clear();
    for (std::size_t w = 0; w < key_.rules.size(); ++w) {
      const WindowRule& rule = key_.rules[w];
      ImageTraits traits = key_.traits;
      traits.invert = rule.invert;
      if (key_.luts[w])
        workspace.data_set_mappings.emplace_back(
            key_.format, lut_levels(set_, key_.format, rescale), traits);
      else
        workspace.data_set_mappings.emplace_back(key_.format, rescale, rule, traits);
    }
    workspace.key = key_;
    workspace.have_mappings = true;
  }

  // Image `i` of frame `frame`: BASE.fNNNN.EXT when there are several,
  // four digits or as many as the count needs.
  std::string image_of(std::size_t frame, std::size_t i) const {
    if (job.planned_frames != 0) return job.images[frame * run.images.size() + i];
    const std::string& image = images_of(job, true)[i];
    if (frames_ == 1) return image;
    const std::size_t leaf = platform::folder_length(image.c_str());
    const std::size_t dot = image.rfind('.');
    const std::size_t at = !run.templated_names ? leaf + base_length_
                           : dot == std::string::npos || dot < leaf ? image.size()
                                                                    : dot;
    std::string number = std::to_string(frame + 1);
    number.insert(0, static_cast<std::size_t>(digits_) - number.size(), '0');
    return image.substr(0, at) + ".f" + number + image.substr(at);
  }

  // Frame `f` into a temporary for each of its images; false, with the
  // result's failure, when the job ends here.
  bool convert_frame(std::size_t f) {
    const std::size_t count = run.images.size();
    std::vector<SliceImage> images;
    for (std::size_t i = 0; i < count; ++i) {
      int reason = 0;
      const std::size_t k = f * count + i;
      // A frame's own name, when there are several, was not looked up.
      const bool taken = job.planned_frames != 0 ? name_taken(job, false, k)
                         : frames_ == 1          ? name_taken(job, true, i)
                                                 : false;
      const Step created = create_temporary(
          replacing, receiving[image_folder(job, job.planned_frames != 0 ? k : i)],
          image_of(f, i), temporaries[k], reason, taken);
      if (created != Step::kDone) return give_up(k, i, outcome_of(created), reason, k);
      // The rows come bottom first (FrameRows), whatever --first-row says.
      ImageWriter& writer = *workspace.data_set_writers[i];
      writer.borrow(temporaries[k].handle());
      writer.set_first_row_top(false);
      images.push_back({run.images[i].channels, &writer});
    }
    const int frame = static_cast<int>(f);
    map_for(set_.rescale_of(frame));
    FrameRows rows(set_.frame(frame), set_.size());
    const ImagesOutcome conversion =
        convert_slice_images(rows, workspace.data_set_mappings, images, kNoExtremesYet);
    if (conversion.result != ConversionResult::kCompleted)
      return give_up((f + 1) * count, count, FileOutcome::kWriteFailed, conversion.reason,
                     f * count + conversion.failed_image);
    // The densities' extremes are for -s alone.
    FileResult densities;
    if (run.report.show_stats) note_densities(set_, frame, densities);
    if (frames_ > 1) {
      result_.frames[f] = {conversion.stats, densities.densities_known, densities.lowest,
                           densities.highest};
    } else {
      result_.stats = conversion.stats;
      result_.densities_known = densities.densities_known;
      result_.lowest = densities.lowest;
      result_.highest = densities.highest;
    }
    return true;
  }

  // Ends the job after a failure: every temporary made so far is gone.
  bool give_up(std::size_t made, std::size_t open, FileOutcome outcome, int reason,
               std::size_t image) {
    release();
    for (std::size_t i = 0; i < open; ++i) workspace.data_set_writers[i]->abandon();
    for (std::size_t i = 0; i < made; ++i) replacing.abandon(temporaries[i]);
    temporaries.clear();
    result_.image = image;
    result_ = failed(outcome, reason, std::move(result_));
    return false;
  }

  dicom::DataSet& set_;
  FileResult result_;
  DataSetKey key_{};
  std::size_t frames_ = 1;
  std::size_t base_length_ = 0;  // of the input's base name
  int digits_ = 4;               // of each frame's number
};

// Whether the raw slice that `reader` holds may be converted: no window
// of a data set's own, the length --strict wants, its header skipped, and
// not planned as a data set of several frames.  False with the result's
// failure otherwise, the reader closed.
bool raw_slice_fits(const Job& job, const RunDescription& run, SliceReader& reader,
                    FileResult& result) {
  const InputDescription& input = run.input;
  const auto fail = [&](FileOutcome outcome, int reason) {
    reader.close();
    result = failed(outcome, reason, std::move(result));
    return false;
  };
  for (const WindowDescription& window : run.windows)
    if (window.file_window != 0) {
      result.refusal = format_text(kRawNoWindow, file_window_name(window.file_window).c_str());
      return fail(FileOutcome::kRefused, 0);
    }
  if (input.required_size >= 0 && result.sized && result.size != input.required_size)
    return fail(FileOutcome::kSizeRefused, 0);
  if (!reader.skip_header(input.header_blocks)) return fail(FileOutcome::kReadFailed, errno);
  // Named frame by frame as a data set, and now a raw slice.
  if (job.planned_frames != 0) {
    result.refusal = format_text(kFramesChanged, 1LL, static_cast<long long>(job.planned_frames));
    return fail(FileOutcome::kRefused, 0);
  }
  return true;
}

// The raw slice that `reader` holds after its header, into a temporary for
// each image.
FileResult convert_raw_slice(const JobContext& context, FileResult result) {
  const Job& job = context.job;
  const RunDescription& run = context.run;
  JobWorkspace& converter = context.workspace;
  ImageReplacer& replacing = context.replacing;
  std::vector<Temporary>& temporaries = context.temporaries;
  SliceReader& reader = converter.reader;
  const std::size_t count = job.images.size();
  temporaries.clear();
  temporaries.resize(count);
  // Ends the job after a failure: every temporary made so far is gone.
  const auto give_up = [&](std::size_t made, FileOutcome outcome, int reason, std::size_t image) {
    reader.close();
    for (std::size_t i = 0; i < made; ++i) {
      converter.writers[i]->abandon();
      replacing.abandon(temporaries[i]);
    }
    temporaries.clear();
    result.image = image;
    return failed(outcome, reason, result);
  };
  std::vector<SliceImage> images;
  for (std::size_t i = 0; i < count; ++i) {
    int reason = 0;
    const Step created = create_temporary(replacing, context.receiving[image_folder(job, i)],
                                          job.images[i], temporaries[i], reason,
                                          name_taken(job, false, i));
    if (created != Step::kDone) return give_up(i, outcome_of(created), reason, i);
    // The temporary keeps its file open until it is committed.
    converter.writers[i]->borrow(temporaries[i].handle());
    images.push_back({run.images[i].channels, converter.writers[i].get()});
  }
  const ImagesOutcome conversion =
      convert_slice_images(reader, run.mappings, images, kNoExtremesYet);
  result.stats = conversion.stats;
  if (conversion.result != ConversionResult::kCompleted)
    return give_up(count,
                   conversion.result == ConversionResult::kReadFailed ? FileOutcome::kReadFailed
                                                                      : FileOutcome::kWriteFailed,
                   conversion.reason, conversion.failed_image);
  for (const Temporary& temporary : temporaries) replacing.written(temporary);
  return result;
}

}  // namespace

FileResult convert_job(const Job& job, const std::vector<platform::Folder>& receiving,
                       const RunDescription& run, JobWorkspace& converter,
                       ImageReplacer& replacing,
                       std::vector<Temporary>& temporaries) {
  const JobContext context{job, receiving, run, converter, replacing, temporaries};
  FileResult result;
  if (!job.refusal.empty()) {
    result.refusal = job.refusal;
    return failed(FileOutcome::kRefused, 0, result);
  }
  SliceReader& reader = converter.reader;
  // A regular file when the plan looked: one that is now a FIFO or a
  // terminal, put there by whoever may write its folder, fails instead of
  // holding the run up.
  if (!reader.open(job.input, job.kind == platform::FileKind::kRegular))
    return failed(FileOutcome::kOpenFailed, errno, result);
  result.sized = reader.regular_size(result.size);
  const InputDescription& input = run.input;
  if (input.kind != InputKind::kRaw) {
    std::uint8_t start[dicom::kMarkerEnd];
    // The header and the first rows of a raw slice come with the marker
    // from a regular file; from a pipe, only the bytes the marker needs,
    // which a data set's reading then takes on.
    const std::int64_t header = std::max<std::int64_t>(0, input.header_blocks) * kHeaderBlockBytes;
    const long peeked = reader.peek(
        start, sizeof start,
        !result.sized ? sizeof start
                      : static_cast<std::size_t>(std::min<std::int64_t>(
                            header + input.size.sample_bytes(), std::int64_t{1} << 20)));
    if (peeked < 0) {
      const int reason = errno;
      reader.close();
      return failed(FileOutcome::kReadFailed, reason, result);
    }
    if (input.kind == InputKind::kDicom ||
        dicom::has_marker(start, static_cast<std::size_t>(peeked)))
      return DataSetJob(context).convert(start,
                                         result.sized ? 0 : static_cast<std::size_t>(peeked));
  }
  if (!raw_slice_fits(job, run, reader, result)) return result;
  return convert_raw_slice(context, result);
}

}  // namespace denwin::series
