/*
 * Turns the arguments of a series command into a CommandLine: a request with its options and
 * names, or one usage error. parse_series_command_line walks the arguments once; read_long and
 * read_short find the entry in kOptions, and take_option hands it to the reading step that entry
 * points to. The steps write into one shared OptionsSoFar and end the walk by returning false.
 * What depends on several options together, such as the window or names beside a list, is checked
 * after the walk, so those options need no fixed order among themselves.
 */
#include "series/command_line.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <variant>

#include "dicom/dicom_reader.h"
#include "image/png_encoder.h"
#include "platform/platform.h"
#include "series/messages.h"
#include "series/name_template.h"
#include "series/name_list.h"
#include "series/quoting.h"

namespace denwin::series {

namespace {

// What the options have set so far, before the window is settled.
struct OptionsSoFar {
  // Returned to the caller whenever the reading ends, so whatever a step has stored by then goes
  // out with it, even beside an error.
  CommandLine result;
  // The flags stand apart from the values because no value can mean "not given": 0 is a valid
  // centre, and the bounds have defaults that settle_window must tell from typed ones.
  bool bounds_given = false;
  bool centre_given = false;
  bool width_given = false;
  std::int64_t centre = 0;  // in units of 10^-9
  std::int64_t width = 0;
  // This flag and the next are kept until settle_window, since --format may still follow --origin
  // or --png-level.
  bool origin_given = false;
  bool png_level_given = false;
  bool list_windows = false;
  bool merge_stats = false;
  std::string other_option;  // the first option but --merge-stats, as the messages name it
};

// Two spellings of one option share a value, as --centre and --center do with kCentre; find_long
// compares these values to avoid calling such a pair ambiguous.
enum class Option { kLower, kUpper, kHeaderBlocks, kStats, kOutput, kJobs, kCentre, kWidth,
                    kSize, kSampleFormat, kRescale, kFormat, kPngLevel, kOrigin, kFilesFrom, kNull,
                    kNoSync, kWindow, kWindowFile, kListWindows, kRgb, kFunction, kInvert,
                    kNoData, kFirstRow, kShard, kMergeStats, kPreset, kQuiet, kStrict, kInput,
                    kUpdate, kName, kHelp, kVersion };

// Returns false in every case, so a step can end the reading with "return fail(...)". It
// overwrites an earlier request and message, which is why callers stop at the first failure.
bool fail(OptionsSoFar& reading, std::string message) {
  reading.result.request = Request::kUsageError;
  reading.result.error = std::move(message);
  return false;
}

// One option's value, as the step that reads it is given it: `shown` is
// the option as the messages name it, its letter as written or its whole
// long name; `value` is null for an option without one.
struct Given {
  OptionsSoFar& reading;
  SeriesOptions& options;
  Option option;
  const std::string& shown;
  const char* value;

  // The usage error of `pattern` with the option, its value quoted, and
  // what else the pattern takes.
  template <typename... More>
  bool refuse(const char* pattern, More... more) const {
    // Used by options that take a value, so `value` is not null here. The temporary strings behind
    // the c_str() pointers, the caller's in `more` included, live until the whole expression has
    // been evaluated, which is long enough for the formatting.
    return fail(reading, format_text(pattern, shown.c_str(), quoted(value).c_str(), more...));
  }
};

// Each step applies one option of its kind; false when the reading ends
// there.
bool read_window_option(const Given& given);
bool read_image_option(const Given& given);
bool read_input_option(const Given& given);
bool read_run_option(const Given& given);

// A row of the option table; read_long and read_short use the first three fields to match an
// argument and fetch its value, take_option the other two.
struct OptionEntry {
  char letter;            // '\0': a long form only
  const char* long_name;
  // When true, the step may read Given::value without a null check; when false, the step is given
  // null and must not touch it.
  bool takes_value;
  Option option;
  bool (*read)(const Given&);
};

// The order matters for spellings of one option: "centre" stands before "center", so an
// abbreviation such as --cen is reported as --centre. A new row also needs its own case in the
// step it names, because each step's switch ends in a default that belongs to particular options;
// a row without a case would be read as --preset, --name, --input or --no-sync.
constexpr OptionEntry kOptions[] = {
    {'l', "lower", true, Option::kLower, read_window_option},
    {'u', "upper", true, Option::kUpper, read_window_option},
    {'h', "header-blocks", true, Option::kHeaderBlocks, read_input_option},
    {'s', "stats", false, Option::kStats, read_run_option},
    {'o', "output", true, Option::kOutput, read_run_option},
    {'j', "jobs", true, Option::kJobs, read_run_option},
    {'\0', "centre", true, Option::kCentre, read_window_option},
    {'\0', "center", true, Option::kCentre, read_window_option},
    {'\0', "width", true, Option::kWidth, read_window_option},
    {'\0', "size", true, Option::kSize, read_input_option},
    {'\0', "sample-format", true, Option::kSampleFormat, read_input_option},
    {'\0', "rescale", true, Option::kRescale, read_input_option},
    {'\0', "format", true, Option::kFormat, read_image_option},
    {'\0', "png-level", true, Option::kPngLevel, read_image_option},
    {'\0', "origin", true, Option::kOrigin, read_image_option},
    {'\0', "first-row", true, Option::kFirstRow, read_input_option},
    {'\0', "preset", true, Option::kPreset, read_window_option},
    {'q', "quiet", false, Option::kQuiet, read_run_option},
    {'\0', "strict", false, Option::kStrict, read_input_option},
    {'\0', "update", false, Option::kUpdate, read_run_option},
    {'\0', "name", true, Option::kName, read_image_option},
    {'\0', "files-from", true, Option::kFilesFrom, read_run_option},
    {'0', "null", false, Option::kNull, read_run_option},
    {'\0', "no-sync", false, Option::kNoSync, read_run_option},
    {'\0', "window", true, Option::kWindow, read_window_option},
    {'\0', "window-file", true, Option::kWindowFile, read_window_option},
    {'\0', "list-windows", false, Option::kListWindows, read_window_option},
    {'\0', "rgb", true, Option::kRgb, read_window_option},
    {'\0', "function", true, Option::kFunction, read_window_option},
    {'\0', "invert", false, Option::kInvert, read_image_option},
    {'\0', "no-data", true, Option::kNoData, read_image_option},
    {'\0', "shard", true, Option::kShard, read_run_option},
    {'\0', "merge-stats", false, Option::kMergeStats, read_run_option},
    {'\0', "input", true, Option::kInput, read_input_option},
    {'\0', "help", false, Option::kHelp, read_run_option},
    {'\0', "version", false, Option::kVersion, read_run_option},
};

// The range of a signed 16-bit number, so the cast to std::int16_t in read_input_option loses
// nothing.
constexpr long long kHeaderMin = -32768;
constexpr long long kHeaderMax = 32767;

// The value is a plain int so that one table type, and one pair of templates, serves three
// different enums; named_in casts it back to the enum of its target.
struct NamedValue {
  const char* name;
  int value;
};
constexpr NamedValue kFunctions[] = {{"linear", static_cast<int>(WindowFunction::kLinear)},
                                {"linear-exact", static_cast<int>(WindowFunction::kLinearExact)},
                                {"sigmoid", static_cast<int>(WindowFunction::kSigmoid)}};
constexpr NamedValue kNoDataRules[] = {{"white", static_cast<int>(NoData::kWhite)},
                                  {"black", static_cast<int>(NoData::kBlack)},
                                  {"density", static_cast<int>(NoData::kDensity)}};
constexpr NamedValue kInputs[] = {{"auto", static_cast<int>(InputKind::kAuto)},
                             {"raw", static_cast<int>(InputKind::kRaw)},
                             {"dicom", static_cast<int>(InputKind::kDicom)}};

// One of the names, as written; the value in `value`.
template <std::size_t N>
bool read_named(const char* text, const NamedValue (&names)[N], int& value) {
  for (const NamedValue& named : names)
    if (std::strcmp(text, named.name) == 0) {
      value = named.value;
      return true;
    }
  return false;
}

// "linear, linear-exact or sigmoid".
template <std::size_t N>
std::string one_of(const NamedValue (&names)[N]) {
  std::string text;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) text += i + 1 == N ? " or " : ", ";
    text += names[i].name;
  }
  return text;
}

// An optional sign, then one decimal digit or more, and nothing else,
// within lowest..highest.
bool read_number(const char* text, long long lowest, long long highest, long long& value) {
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (*text == '\0') return false;
  // Saturates past every range asked for, however many digits follow.
  constexpr long long kBeyond = 100000000000LL;
  long long magnitude = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > kBeyond) magnitude = kBeyond;
  }
  value = negative ? -magnitude : magnitude;
  return value >= lowest && value <= highest;
}

// A preset's name, a data set's own window, or CENTRE,WIDTH whose window
// fits; the message why not.
std::optional<std::string> read_window_choice(const char* value, WindowChoice& choice) {
  choice.given = value;
  if (is_preset_name(value)) return std::nullopt;
  if ((choice.file_window = file_window_number(value)) > 0) return std::nullopt;
  const char* comma = std::strchr(value, ',');
  // Has the parameters that read_centred_window expects of its refusal maker but ignores them: the
  // message quotes the whole value, not just the half that failed. The direct call below therefore
  // passes fillers.
  const auto not_a_window = [&](const char*, const std::string&, long long, long long) {
    return format_text(kBadWindow, quoted(value).c_str(), kDensityMin, kDensityMax, kWidestWindow);
  };
  if (comma == nullptr) return not_a_window(nullptr, value, 0, 0);
  choice.centred = true;
  return read_centred_window(std::string(value, comma), comma + 1, not_a_window, choice.window);
}

// NAME=CENTRE,WIDTH: a preset whose window fits; the message why not.
std::optional<std::string> read_preset(const char* value, Preset& preset) {
  const char* equals = std::strchr(value, '=');
  const std::string name = equals ? std::string(value, equals) : std::string(value);
  const char* comma = equals ? std::strchr(equals + 1, ',') : nullptr;
  const auto not_a_preset = [&](const char*, const std::string&, long long, long long) {
    return format_text(kBadPreset, quoted(value).c_str(), kDensityMin, kDensityMax, kWidestWindow);
  };
  if (!is_preset_name(name) || comma == nullptr) return not_a_preset(nullptr, value, 0, 0);
  CentredWindow window;
  if (auto refusal =
          read_centred_window(std::string(equals + 1, comma), comma + 1, not_a_preset, window))
    return refusal;
  // Tested last, so a reserved name with a malformed window gets the message about the form first.
  if (is_reserved_preset_name(name)) return format_text(kReservedPresetName, quoted(name).c_str());
  preset = {name, window, kPresetSource};
  return std::nullopt;
}

// NAME,NAME,NAME of three presets.
bool check_rgb(const char* value) {
  std::string text = value;
  int names = 0;
  // `names` grows after each comma, not after the last name, so "a,b,c" leaves the loop with 2,
  // which is what the return tests; "a,b" leaves it with 1.
  for (std::size_t at = 0;; ++names) {
    const std::size_t comma = text.find(',', at);
    const std::string name = text.substr(at, comma == std::string::npos ? comma : comma - at);
    if (!is_preset_name(name) && file_window_number(name) == 0) return false;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return names == 2;
}

// Whether reading the file `name` reads standard input: by one of the
// names that stand for it, or as the same file.
bool reads_standard_input(const char* name) {
  if (names_standard_input(name)) return true;
  platform::FileIdentity file;
  return platform::identity_of(name, file) &&
         platform::same_file(file, platform::open_file_identity(platform::standard_input()));
}

// Digits only, 1..kLargestSide.
bool read_side(const char* begin, const char* end, int& side) {
  if (begin == end) return false;
  long value = 0;
  for (const char* at = begin; at < end; ++at) {
    if (*at < '0' || *at > '9') return false;
    // Stops growing one past the largest side: a longer run of digits can neither overflow nor
    // come back into range, and still fails the test at the end.
    value = std::min<long>(value * 10 + (*at - '0'), kLargestSide + 1);
  }
  side = static_cast<int>(value);
  return side >= 1 && side <= kLargestSide;
}

// WxH, or N for N x N.
bool read_size(const char* text, SliceSize& size) {
  const char* end = text + std::strlen(text);
  const char* cross = std::strchr(text, 'x');
  if (cross == nullptr) {
    if (!read_side(text, end, size.width)) return false;
    size.height = size.width;
    return true;
  }
  return read_side(text, cross, size.width) && read_side(cross + 1, end, size.height);
}

// One of `names`, by its index.
template <std::size_t N>
bool read_choice(const char* text, const char* const (&names)[N], std::size_t& index) {
  for (index = 0; index < N; ++index)
    if (std::strcmp(text, names[index]) == 0) return true;
  return false;
}

// Each list of names runs parallel to the array of enum values below it: the same index must mean
// the same format in both, so entries are added or moved in pairs.
constexpr const char* kSampleFormatNames[] = {"s16le", "s16be", "u16le", "u16be"};
constexpr SampleFormat kSampleFormats[] = {SampleFormat::kS16le, SampleFormat::kS16be,
                                           SampleFormat::kU16le, SampleFormat::kU16be};
constexpr const char* kFormatNames[] = {"tga", "png", "pgm"};
constexpr ImageFormat kFormats[] = {ImageFormat::kTarga, ImageFormat::kPng, ImageFormat::kPgm};
// Shared by --origin and --first-row, which both test for index 1, "top"; swapping the names would
// turn both options round.
constexpr const char* kOriginNames[] = {"bottom", "top"};

// K/N: K from 1 to N, N from 1 to kMostShards.
bool read_shard(const char* text, long long& shard, long long& shards) {
  const char* slash = std::strchr(text, '/');
  if (slash == nullptr) return false;
  return read_number(slash + 1, 1, kMostShards, shards) &&
         read_number(std::string(text, slash).c_str(), 1, shards, shard);
}

// SLOPE,INTERCEPT: two decimals; the slope not 0.
bool read_rescale(const char* text, Rescale& rescale) {
  const char* comma = std::strchr(text, ',');
  if (comma == nullptr) return false;
  const std::string slope(text, comma);
  return read_decimal(slope.c_str(), rescale.slope) &&
         read_decimal(comma + 1, rescale.intercept);
}

// The value, a whole number within lowest..highest.
bool number_in(const Given& given, long long lowest, long long highest, long long& number) {
  return read_number(given.value, lowest, highest, number) ||
         given.refuse(kNotANumber, lowest, highest);
}

// The value, a density or a width within lowest..highest, in units of 10^-9.
bool value_in(const Given& given, long long lowest, long long highest, std::int64_t& nanos) {
  const ValueReading read = read_window_value(given.value, lowest, highest, nanos);
  if (read == ValueReading::kTooManyDecimals) return given.refuse(kTooManyDecimals);
  return read == ValueReading::kRead || given.refuse(kNotANumber, lowest, highest);
}

// The value, one of `names`, into `target`.
template <std::size_t N, typename Target>
bool named_in(const Given& given, const NamedValue (&names)[N], Target& target) {
  int value = 0;
  if (!read_named(given.value, names, value))
    return given.refuse(kNotOneOf, one_of(names).c_str());
  target = static_cast<Target>(value);
  return true;
}

// -l, -u, --centre, --width, --window and --preset: the window's values.
bool read_window_value_option(const Given& given) {
  OptionsSoFar& reading = given.reading;
  SeriesOptions& options = given.options;
  switch (given.option) {
    case Option::kLower:
    case Option::kUpper:
      reading.bounds_given = true;
      return value_in(given, kDensityMin, kDensityMax,
                      given.option == Option::kLower ? options.lower : options.upper);
    case Option::kCentre:
      reading.centre_given = true;
      return value_in(given, kDensityMin, kDensityMax, reading.centre);
    case Option::kWidth:
      // The widest window, from the lowest density to the highest.
      reading.width_given = true;
      return value_in(given, 1, kWidestWindow, reading.width);
    case Option::kWindow: {
      WindowChoice choice;
      if (const auto refusal = read_window_choice(given.value, choice))
        return fail(reading, given.shown + ": " + *refusal);
      // Compares the text as typed, so two spellings of the same window count as two windows.
      const auto same = [&](const WindowChoice& earlier) {
        return std::strcmp(earlier.given, given.value) == 0;
      };
      if (std::any_of(options.windows.begin(), options.windows.end(), same))
        return given.refuse(kWindowTwice);
      options.windows.push_back(choice);
      return true;
    }
    default: {  // Option::kPreset
      Preset preset;
      if (const auto refusal = read_preset(given.value, preset))
        return fail(reading, given.shown + ": " + *refusal);
      if (find_preset(options.presets, preset.name) != nullptr)
        return fail(reading, format_text(kPresetGivenTwice, given.shown.c_str(),
                                         preset.name.c_str()));
      options.presets.push_back(std::move(preset));
      return true;
    }
  }
}

// The window options: their values, or the presets and functions they name.
bool read_window_option(const Given& given) {
  SeriesOptions& options = given.options;
  switch (given.option) {
    case Option::kWindowFile:
      if (given.value[0] == '\0')
        return fail(given.reading, format_text(kEmptyWindowFileName, given.shown.c_str()));
      // Keeps the pointer, not a copy, as do the other options that store `value` itself: it
      // points into the caller's arguments.
      options.window_file = given.value;
      return true;
    case Option::kListWindows:
      given.reading.list_windows = true;
      return true;
    case Option::kRgb:
      if (!check_rgb(given.value)) return given.refuse(kBadRgb);
      options.rgb = given.value;
      return true;
    case Option::kFunction:
      options.function_given = true;
      return named_in(given, kFunctions, options.function);
    default:
      return read_window_value_option(given);
  }
}

// The options of the images: their format and their levels.
bool read_image_option(const Given& given) {
  SeriesOptions& options = given.options;
  std::size_t choice = 0;
  long long number = 0;
  switch (given.option) {
    case Option::kFormat:
      if (!read_choice(given.value, kFormatNames, choice)) return given.refuse(kNotAFormat);
      // Tested while reading, so a build or system without the PNG encoder refuses the option up
      // front rather than when an image is to be written.
      if (kFormats[choice] == ImageFormat::kPng && !png_encoder_available())
        return given.refuse(kNoPng);
      options.format = kFormats[choice];
      return true;
    case Option::kPngLevel:
      // Whether a PNG level suits the chosen format is left to settle_window, as --format may come
      // later.
      if (!number_in(given, kPngLowestLevel, kPngHighestLevel, number)) return false;
      options.png_level = static_cast<int>(number);
      given.reading.png_level_given = true;
      return true;
    case Option::kOrigin:
      if (!read_choice(given.value, kOriginNames, choice)) return given.refuse(kNotAnOrigin);
      options.top_origin = choice == 1;
      given.reading.origin_given = true;
      return true;
    case Option::kInvert:
      options.invert = true;
      return true;
    case Option::kNoData:
      options.no_data_given = true;
      return named_in(given, kNoDataRules, options.no_data);
    default: {  // Option::kName
      // Parsed here just to find a mistake early; the parse result is dropped and the text itself
      // is stored.
      const auto parsed = NameTemplate::parse(given.value);
      if (const auto* refusal = std::get_if<std::string>(&parsed))
        return given.refuse(kBadTemplate, refusal->c_str());
      options.name_template = given.value;
      return true;
    }
  }
}

// The options that describe the inputs.
bool read_input_option(const Given& given) {
  SeriesOptions& options = given.options;
  std::size_t choice = 0;
  long long number = 0;
  switch (given.option) {
    case Option::kHeaderBlocks:
      if (!number_in(given, kHeaderMin, kHeaderMax, number)) return false;
      options.header_blocks = static_cast<std::int16_t>(number);
      return true;
    case Option::kSize:
      return read_size(given.value, options.size) || given.refuse(kNotASize, kLargestSide);
    case Option::kSampleFormat:
      if (!read_choice(given.value, kSampleFormatNames, choice))
        return given.refuse(kNotASampleFormat);
      options.sample_format = kSampleFormats[choice];
      return true;
    case Option::kRescale:
      // The two refusals are separate so that a well-formed "0,5" is told about its zero slope and
      // not about its form.
      if (!read_rescale(given.value, options.rescale)) return given.refuse(kNotARescale);
      return options.rescale.slope != 0 || given.refuse(kZeroSlope);
    case Option::kFirstRow:
      if (!read_choice(given.value, kOriginNames, choice)) return given.refuse(kNotAFirstRow);
      options.first_row_top = choice == 1;
      return true;
    case Option::kStrict:
      options.strict = true;
      return true;
    default:  // Option::kInput
      if (!named_in(given, kInputs, options.input)) return false;
      // "dicom" is refused when this build or system cannot read it; "auto" and "raw" pass without
      // that question.
      return options.input != InputKind::kDicom || dicom::supported() || given.refuse(kNoDicom);
  }
}

// The options of the run: what it converts, where to, how, and what it says.
bool read_run_option(const Given& given) {
  OptionsSoFar& reading = given.reading;
  SeriesOptions& options = given.options;
  long long number = 0;
  switch (given.option) {
    case Option::kOutput:
    case Option::kFilesFrom:
      if (given.value[0] == '\0')
        return fail(reading, format_text(given.option == Option::kOutput ? kEmptyFolderName
                                                                         : kEmptyListName,
                                         given.shown.c_str()));
      (given.option == Option::kOutput ? options.output_folder : options.files_from) =
          given.value;
      return true;
    case Option::kJobs:
      if (!number_in(given, 1, kMostJobs, number)) return false;
      options.jobs = static_cast<int>(number);
      return true;
    case Option::kShard:
      return read_shard(given.value, options.shard, options.shards) ||
             given.refuse(kNotAShard, kMostShards);
    case Option::kHelp:
    case Option::kVersion:
      // Ends the reading without an error: --help or --version wins over everything after it,
      // while a mistake before it has already ended the walk with its own message.
      reading.result.request = given.option == Option::kHelp ? Request::kHelp : Request::kVersion;
      return false;
    default:
      break;
  }
  // The options without a value.
  bool& flag = given.option == Option::kStats         ? options.show_stats
               : given.option == Option::kNull        ? options.nul_separated
               : given.option == Option::kQuiet       ? options.quiet
               : given.option == Option::kUpdate      ? options.update
               : given.option == Option::kMergeStats  ? reading.merge_stats
                                                      : options.durable;  // --no-sync
  // Every flag is switched on except for --no-sync, which switches `durable` off.
  flag = given.option != Option::kNoSync;
  return true;
}

// Applies one option; false when the reading ends here.
bool take_option(OptionsSoFar& reading, const OptionEntry& entry, const std::string& shown,
           const char* value) {
  if (entry.option != Option::kMergeStats && reading.other_option.empty())
    reading.other_option = shown;
  return entry.read({reading, reading.result.options, entry.option, shown, value});
}

// The option that a long name stands for, as getopt_long reads it: the
// one it names exactly, or else the only one whose name it begins (--low
// for --lower; --cen for --centre, which --center is too).  Otherwise
// none, and `candidates` holds every option it begins, by its first name.
const OptionEntry* find_long(const std::string& name,
                             std::vector<const OptionEntry*>& candidates) {
  for (const OptionEntry& entry : kOptions)
    if (name == entry.long_name) return &entry;
  // An empty name, as in "--=x", would begin every option; leaving here with no candidates makes
  // it an unknown option instead of an ambiguous one.
  if (name.empty()) return nullptr;
  for (const OptionEntry& entry : kOptions) {
    if (std::strncmp(entry.long_name, name.c_str(), name.size()) != 0) continue;
    const auto same = [&](const OptionEntry* other) { return other->option == entry.option; };
    if (std::none_of(candidates.begin(), candidates.end(), same)) candidates.push_back(&entry);
  }
  return candidates.size() == 1 ? candidates.front() : nullptr;
}

// "--a, --b or --c".
std::string listed_choices(const std::vector<const OptionEntry*>& candidates) {
  std::string text;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) text += i + 1 == candidates.size() ? " or " : ", ";
    text += std::string("--") + candidates[i]->long_name;
  }
  return text;
}

// "--name" or "--name=value", at args[i].
bool read_long(OptionsSoFar& reading, int count, const char* const* args, int& i) {
  const char* text = args[i] + 2;
  const char* equals = std::strchr(text, '=');
  const std::string name = equals ? std::string(text, equals) : std::string(text);
  std::vector<const OptionEntry*> candidates;
  const OptionEntry* found = find_long(name, candidates);
  if (found == nullptr) {
    const std::string shown = shown_name("--" + name);
    if (candidates.size() > 1)
      return fail(reading, format_text(kAmbiguousOption, shown.c_str(),
                                       listed_choices(candidates).c_str()));
    return fail(reading, format_text(kUnknownOption, shown.c_str()));
  }
  // From here on messages use the full name from the table, even if an abbreviation was typed; the
  // unknown and ambiguous cases above can only show what was typed.
  const std::string shown = std::string("--") + found->long_name;
  if (!found->takes_value) {
    // "--quiet=" is refused too: the '=' alone counts as giving a value.
    if (equals) return fail(reading, format_text(kUnwantedValue, shown.c_str()));
    return take_option(reading, *found, shown, nullptr);
  }
  if (equals) return take_option(reading, *found, shown, equals + 1);
  if (i + 1 >= count) return fail(reading, format_text(kMissingValue, shown.c_str()));
  return take_option(reading, *found, shown, args[++i]);
}

// "-x", or several letters bundled, at args[i].
bool read_short(OptionsSoFar& reading, int count, const char* const* args, int& i) {
  const char* arg = args[i];
  for (std::size_t at = 1; arg[at] != '\0'; ++at) {
    const std::string shown = shown_name(std::string("-") + arg[at]);
    const OptionEntry* found = nullptr;
    for (const OptionEntry& entry : kOptions)
      if (entry.letter != '\0' && entry.letter == arg[at]) found = &entry;
    if (found == nullptr) return fail(reading, format_text(kUnknownOption, shown.c_str()));
    if (!found->takes_value) {
      if (!take_option(reading, *found, shown, nullptr)) return false;
      continue;
    }
    if (arg[at + 1] != '\0') return take_option(reading, *found, shown, arg + at + 1);
    if (i + 1 >= count) return fail(reading, format_text(kMissingValue, shown.c_str()));
    return take_option(reading, *found, shown, args[++i]);
  }
  return true;
}

// The window from -l and -u, or from --centre and --width.
bool settle_window(OptionsSoFar& reading) {
  SeriesOptions& options = reading.result.options;
  const bool centred = reading.centre_given || reading.width_given;
  if (!options.windows.empty() && (reading.bounds_given || centred))
    return fail(reading, kWindowAndBounds);
  if (options.function_given && reading.bounds_given) return fail(reading, kFunctionAndBounds);
  // A function needs a centre and width to act on, so one of --centre with --width, --window or
  // --rgb has to be there.
  if (options.function_given && !centred && options.windows.empty() && options.rgb == nullptr)
    return fail(reading, kFunctionAlone);
  // In the result this means that the user gave a window by either pair, not just by -l or -u.
  options.bounds_given = reading.bounds_given || centred;
  if (centred) {
    if (reading.bounds_given) return fail(reading, kBoundsAndCentre);
    if (!reading.width_given) return fail(reading, kCentreAlone);
    if (!reading.centre_given) return fail(reading, kWidthAlone);
    options.centred = true;
    options.centred_window = {reading.centre, reading.width};
    // A centre and a width can each be within range while the window they span is not, for example
    // a wide window around the highest density; only the span shows it. The density limits are
    // whole units and are scaled to 10^-9 for the comparison.
    const WindowSpan span = centred_span(reading.centre, reading.width);
    if (span.lower < kDensityMin * kNanosPerUnit || span.upper > kDensityMax * kNanosPerUnit)
      return fail(reading, format_text(kWindowBeyond, decimal_text(reading.centre).c_str(),
                                       decimal_text(reading.width).c_str(),
                                       decimal_text(span.lower).c_str(),
                                       decimal_text(span.upper).c_str(), kDensityMin,
                                       kDensityMax));
    options.lower = span.lower;
    options.upper = span.upper;
  }
  // Also covers a single bound: with only -l given, it is compared with the default upper bound.
  // Equal bounds count as empty.
  if (options.upper <= options.lower)
    return fail(reading, format_text(kEmptyWindow, decimal_text(options.lower).c_str(),
                                     decimal_text(options.upper).c_str()));
  if (reading.origin_given && options.format != ImageFormat::kTarga) return fail(reading, kOriginNotTarga);
  if (reading.png_level_given && options.format != ImageFormat::kPng)
    return fail(reading, kPngLevelNotPng);
  return true;
}

}  // namespace

// The strings in `args` must outlive the result, whose names and several options point into them.
// With "-l 0 -u 80 a", read_short takes "0" and "80" as values by moving `i`, and "a" becomes the
// only name. When all is well, the request keeps the value CommandLine starts with, unless a merge
// or a listing was asked for.
CommandLine parse_series_command_line(int count, const char* const* args) {
  OptionsSoFar reading;
  bool only_names = false;
  for (int i = 0; i < count; ++i) {
    const char* arg = args[i];
    // A lone "-" and an empty argument are names, not options. Names and options may be mixed;
    // after "--" everything is a name, a second "--" included.
    if (only_names || arg[0] != '-' || arg[1] == '\0') {
      reading.result.options.names.push_back(arg);
    } else if (std::strcmp(arg, "--") == 0) {
      only_names = true;
    } else if (arg[1] == '-') {
      if (!read_long(reading, count, args, i)) return reading.result;
    } else {
      if (!read_short(reading, count, args, i)) return reading.result;
    }
  }
  const SeriesOptions& options = reading.result.options;
  // A merge reads FILE names and nothing else: every other option is
  // refused, before the window, which a merge has none of.
  if (reading.merge_stats) {
    // --files-from is itself another option, so it has to be tested first to get its more specific
    // message.
    if (options.files_from != nullptr)
      fail(reading, kMergeStatsAndList);
    else if (!reading.other_option.empty())
      fail(reading, format_text(kMergeStatsAndOption, reading.other_option.c_str()));
    else if (options.names.empty())
      fail(reading, kNoFile);
    else
      reading.result.request = Request::kMergeStats;
    return reading.result;
  }
  // Comes before the listing as well, so --list-windows with contradictory window options is still
  // a usage error.
  if (!settle_window(reading)) return reading.result;
  // Leaves before the checks on names, so windows can be listed without any FILE.
  if (reading.list_windows) {
    reading.result.request = Request::kListWindows;
    return reading.result;
  }
  // At most one of these messages is set. The last test stops the list of files and the window
  // file from both reading standard input, where one would use up what the other needs.
  if (options.files_from != nullptr && !options.names.empty())
    fail(reading, kNamesAndList);
  else if (options.files_from == nullptr && options.nul_separated)
    fail(reading, kNullAlone);
  else if (options.files_from == nullptr && options.names.empty())
    fail(reading, kNoFile);
  else if (options.files_from != nullptr && std::strcmp(options.files_from, "-") == 0 &&
           options.window_file != nullptr && reads_standard_input(options.window_file))
    fail(reading, format_text(kBothReadStandardInput, shown_name(options.window_file).c_str()));
  return reading.result;
}

}  // namespace denwin::series
