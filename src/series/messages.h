// Every text denwin-series prints, in one place.  Messages go to standard
// error as "denwin-series: NAME: what happened: reason"; standard output
// carries only the help, the version and the -s lines.  A message with
// fields is filled in by format_text() before it is printed.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace denwin::series {

// printf-style formatting into a string, for messages built before they
// are printed.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline std::string format_text(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  va_end(again);
  return text;
}

// The name is also written out in kHelp, kTryHelp and kNoPng, so changing it here alone would
// leave those behind.
constexpr const char* kProgram = "denwin-series";

constexpr const char* kHelp =
    "Usage: denwin-series [OPTION]... FILE...\n"
    "  or:  denwin-series [OPTION]... --files-from=LIST\n"
    "  or:  denwin-series --merge-stats FILE...\n"
    "Convert raw density slices into greyscale images: each FILE into\n"
    "FOLDER/BASE.tga (or .png, .pgm), BASE being its name without folder and\n"
    "last extension.\n"
    "\n"
    "  -l, --lower=LOWER           lowest density inside the window (default 0)\n"
    "  -u, --upper=UPPER           highest density inside the window (default 255)\n"
    "      --centre=C --width=W    the window from C - W/2 to C + W/2 instead\n"
    "  -h, --header-blocks=BLOCKS  512-byte header blocks before the samples (default 1)\n"
    "      --size=WxH              samples per row and rows, or N for N x N\n"
    "                              (default 256x256)\n"
    "      --sample-format=F       s16le, s16be, u16le or u16be (default s16le)\n"
    "      --rescale=SLOPE,INTERCEPT  density = stored value * SLOPE + INTERCEPT\n"
    "      --format=F              tga, png or pgm (default tga)\n"
    "      --png-level=N           PNG compression, 0 (none) to 12 (smallest; default 1)\n"
    "      --origin=top            a Targa image stored top row first\n"
    "      --first-row=top         the slice's first row is the picture's top row, as\n"
    "                              in data exported from DICOM, numpy or ImageJ\n"
    "                              (default bottom)\n"
    "  -s, --stats                 print the extremes of each file and of the series\n"
    "  -o, --output=FOLDER         write the images into FOLDER (default: beside each FILE)\n"
    "  -j, --jobs=JOBS             convert with JOBS threads (default: one per core)\n"
    "      --files-from=LIST       convert the files named in LIST, one a line\n"
    "                              (- for standard input)\n"
    "  -0, --null                  the names in LIST end with NUL bytes instead\n"
    "      --no-sync               do not wait for the images to reach the disk\n"
    "  -q, --quiet                 print no warning\n"
    "      --strict                fail a file whose size does not fit --size and -h\n"
    "      --name=TEMPLATE         each image's path under its folder, of the fields\n"
    "                              {base}, {window}, {ext}, {index}, {index:0N}, and\n"
    "                              for data sets {frame}, {instance} and {series}\n"
    "                              (default {base}.{window}.{ext})\n"
    "      --update                skip each FILE whose images are all newer than it\n"
    "                              (a change of options is not seen)\n"
    "      --window=NAME|C,W       write BASE.NAME.tga (BASE.cCwW.tga) under this window\n"
    "                              instead of BASE.tga; may be given several times\n"
    "      --rgb=NAME,NAME,NAME    write BASE.rgb.tga, its red, green and blue the\n"
    "                              slice under these three presets\n"
    "      --function=FUNCTION     linear, linear-exact or sigmoid (DICOM) for windows\n"
    "                              given by centre and width\n"
    "      --invert                write 255 less each grey level\n"
    "      --no-data=RULE          a density below -16000 below the window: white\n"
    "                              (default), black, or density (mapped as any other)\n"
    "      --shard=K/N             convert only the names at places K, K + N,\n"
    "                              K + 2N ... (each image name still checked)\n"
    "      --merge-stats           print the -s lines of shards 1/N to N/N, FILE each,\n"
    "                              as one run over the whole list prints them\n"
    "      --input=KIND            auto (default: a DICOM data set where the file has\n"
    "                              its marker, else a raw slice), raw or dicom\n"
    "      --window-file=FILE      add the presets of FILE, one 'name centre width' a line\n"
    "      --preset=NAME=C,W       add the preset NAME of centre C and width W\n"
    "      --list-windows          print the presets and exit\n"
    "      --help                  print this help and exit\n"
    "      --version               print the version and exit\n"
    "\n"
    "Exit status: 0 when every file converted, 1 when any failed, 2 for a\n"
    "usage error (nothing read or written).  See denwin-series(1).\n";

// Usage errors, after "denwin-series: ", then a line that points to --help.
constexpr const char* kTryHelp = "Try 'denwin-series --help'.\n";
constexpr const char* kUnknownOption = "%s: unknown option";
constexpr const char* kAmbiguousOption = "%s: ambiguous option: could be %s";
constexpr const char* kMissingValue = "%s: missing value";
constexpr const char* kUnwantedValue = "%s: takes no value";
constexpr const char* kNotANumber = "%s: %s is not a number from %lld to %lld";
constexpr const char* kTooManyDecimals = "%s: %s has more than 9 digits after the point";
constexpr const char* kNotASize = "%s: %s is not WxH or N, each side from 1 to %d";
constexpr const char* kNotASampleFormat =
    "%s: %s is not a sample format: s16le, s16be, u16le or u16be";
constexpr const char* kNotARescale =
    "%s: %s is not SLOPE,INTERCEPT, two decimals of at most 9 digits before the point and 9 "
    "after";
constexpr const char* kZeroSlope = "%s: %s: the slope cannot be 0";
constexpr const char* kNotAFormat = "%s: %s is not an image format: tga, png or pgm";
constexpr const char* kNoDicom = "%s: %s: this build of denwin-series reads no DICOM data sets";
constexpr const char* kNoPng = "%s: %s: this build of denwin-series writes no PNG images";
constexpr const char* kNotAnOrigin = "%s: %s is not an origin: top or bottom";
constexpr const char* kNotAFirstRow = "%s: %s is not a row's place: top or bottom";
constexpr const char* kBadTemplate = "%s: %s: %s";
constexpr const char* kOriginNotTarga = "--origin is for Targa images only (--format=tga)";
constexpr const char* kPngLevelNotPng = "--png-level is for PNG images only (--format=png)";
constexpr const char* kBoundsAndCentre = "--centre and --width cannot be combined with -l or -u";
constexpr const char* kCentreAlone = "--centre needs --width";
constexpr const char* kWidthAlone = "--width needs --centre";
constexpr const char* kWindowBeyond =
    "--centre %s --width %s: the window %s to %s goes beyond %lld to %lld";
constexpr const char* kEmptyWindow = "the window %s to %s is empty: -u must be above -l";
constexpr const char* kNoFile = "no FILE given";
constexpr const char* kNamesAndList = "FILE names cannot be combined with --files-from";
constexpr const char* kNullAlone = "-0 needs --files-from";
constexpr const char* kMergeStatsAndList =
    "--merge-stats reads the shards' -s lines from FILE names, not from --files-from";
// An option that has no meaning in a merge, the first given, as written.
constexpr const char* kMergeStatsAndOption = "--merge-stats cannot be combined with %s";
constexpr const char* kNotAShard = "%s: %s is not K/N with N from 1 to %lld and K from 1 to N";
constexpr const char* kBothReadStandardInput =
    "--window-file %s and --files-from - cannot both read standard input";
constexpr const char* kEmptyFolderName = "%s: the output folder's name is empty";
constexpr const char* kEmptyListName = "%s: the list's name is empty";
constexpr const char* kEmptyWindowFileName = "%s: the window file's name is empty";
constexpr const char* kBadWindow =
    "%s is neither a preset's name (lower-case letters, digits and -) nor CENTRE,WIDTH with "
    "CENTRE from %lld to %lld and WIDTH from 1 to %lld";
constexpr const char* kWindowTwice = "%s: %s is given twice";
constexpr const char* kBadPreset =
    "%s is not NAME=CENTRE,WIDTH with NAME of lower-case letters, digits and -, CENTRE from "
    "%lld to %lld and WIDTH from 1 to %lld";
constexpr const char* kPresetGivenTwice = "%s: %s is defined twice";
constexpr const char* kPresetSource = "--preset";  // the source --list-windows gives
constexpr const char* kBadRgb = "%s: %s is not three preset names, NAME,NAME,NAME";
constexpr const char* kNotOneOf = "%s: %s is not %s";
constexpr const char* kWindowAndBounds =
    "--window cannot be combined with -l, -u, --centre or --width";
constexpr const char* kFunctionAndBounds =
    "--function needs a window given by its centre and width: not -l or -u";
constexpr const char* kFunctionAlone =
    "--function needs a window given by its centre and width: --window, --rgb or --centre and "
    "--width";
constexpr const char* kUnknownPreset = "%s: no window is called %s (see --list-windows)";
constexpr const char* kSameWindow = "%s: %s and %s are the same window";
constexpr const char* kSameImageNames = "%s: %s and %s would both write BASE%s";

// A bad line of a --window-file, "FILE:LINE: why" (status 2).
constexpr const char* kWindowFileLine = "%s:%lld: %s";
constexpr const char* kWindowLineNul = "the line holds a NUL byte";
constexpr const char* kWindowLineLong = "the line is longer than %lld bytes";
constexpr const char* kWindowLineShape = "not a line of three words: name centre width";
constexpr const char* kBadPresetName = "%s is not a name of lower-case letters, digits and -";
constexpr const char* kReservedPresetName =
    "%s is the name of a DICOM data set's own window (--window=file)";
constexpr const char* kBadPresetNumber = "the %s %s is not a number from %lld to %lld";
constexpr const char* kPresetBeyond =
    "the window %s,%s, from %s to %s, goes beyond %lld to %lld";
// A window's value, by its part ("centre" or "width") and its text.
constexpr const char* kTooManyDecimalsOf = "the %s %s has more than 9 digits after the point";
constexpr const char* kPresetTwice = "%s is defined twice";
// Starts with a space because it is joined straight onto the text before it.
constexpr const char* kOverridesBuiltIn = " (overrides the built-in)";
constexpr const char* kWindowFileLong = "%s: longer than %lld bytes, the most a window file holds";

// --list-windows, one preset a line.
constexpr const char* kPresetLine = "%s\t%s\t%s\t%s\n";

// Refusals before anything is converted (status 2).
constexpr const char* kNotAnOutputFolder = "%s: cannot be the output folder: %s";
constexpr const char* kCannotTakeImages = "%s: cannot take images: %s";
constexpr const char* kNoTemplateName =
    "--name %s: %s: gives no name within the folder (an empty name or component, or a field "
    "with a '/')";
constexpr const char* kTemplateClash = "--name %s: %s";
constexpr const char* kSameImage = "%s and %s would both write %s";
constexpr const char* kSameImageIgnoringCase =
    "%s and %s would both write %s: the folder ignores case";
// Before the reason: the run could not go on (no memory, no thread), and
// the files not named yet were not converted (status 1).
constexpr const char* kCannotGoOn = "the series cannot go on, the files not reported are not converted: ";
// The folders that would receive images, each held open for the run, and
// the limit on open files (RLIMIT_NOFILE's hard limit).
constexpr const char* kTooManyFolders =
    "images would go into %lld folders, each held open for the run, and the process may hold "
    "only %lld files open: raise the limit (ulimit -n) or convert the folders in several runs";
constexpr const char* kImageIsInput = "%s would write its image %s over the input %s";
// The image, then the list of --files-from or the --window-file it would replace.
constexpr const char* kImageIsList = "%s would write its image %s over the list of names %s";
constexpr const char* kImageIsWindowFile = "%s would write its image %s over the window file %s";
constexpr const char* kDeviceBeside =
    "%s: is a device: its image can only go into a folder given with -o";
// The second %s is the kind of file system and follows the article "a", so its name should read
// well after it.
constexpr const char* kSystemFileBeside =
    "%s: lies on a %s file system: its image can only go into a folder given with -o";
constexpr const char* kSystemFolderBeside =
    "%s: its folder lies on a %s file system: its image can only go into a folder given "
    "with -o";
constexpr const char* kNulInAList =
    "%s: a line holds a NUL byte: give names that end with NUL bytes with -0";
constexpr const char* kStandardInput = "standard input";  // the list "-"

// During the run, one line each, in the order of the names.
constexpr const char* kNarrowWindow =
    "warning: the window's width %s is below 255: not every grey level is reached";
constexpr const char* kNarrowWindowOf =
    "warning: the window %s's width %s is below 255: not every grey level is reached";
// The size part is empty for the default size, else "--size WxH ".
constexpr const char* kSizeWarning = "%s: warning: %lld bytes, not the %lld that %s-h %d expects";
// The same under --strict, which fails the file: status 1, no image.
constexpr const char* kSizeRefusal = "%s: %lld bytes, not the %lld that %s-h %d expects";
constexpr const char* kSizeGiven = "--size %dx%d ";
constexpr const char* kSizeWouldFit = "; -h %lld would fit";
constexpr const char* kSquareWouldFit = "; --size %d would fit";
constexpr const char* kSquareAndHeaderWouldFit = "; --size %d -h %d would fit";
constexpr const char* kCannotOpen = "%s: cannot open: %s";
constexpr const char* kCannotRead = "%s: cannot read: %s";
constexpr const char* kCannotWrite = "%s: cannot write %s: %s";
constexpr const char* kCannotFlushFolder =
    "%s: cannot flush the folder: %s; after a crash its images may be the earlier or the new ones";
// --update, at the end of a run, unless -q.
constexpr const char* kSkipped = "--update: %lld of %lld files skipped, their images newer than they are";
// After a stop signal: what --update would find.
constexpr const char* kStopCounts =
    "stopped: %lld files finished, %lld failed, %lld not started or cut short";
constexpr const char* kCannotWriteOutput = "standard output: cannot write: %s";

// --merge-stats: the shards' -s lines that do not merge (status 1).
constexpr const char* kNotAStatsLine = "%s:%lld: not a -s line of denwin-series";
constexpr const char* kStatsUnended = "%s:%lld: the last line has no line break";
constexpr const char* kStatsOtherWindows =
    "%s:%lld: the line is of other windows than the lines before it";
constexpr const char* kStatsAfterSeries = "%s:%lld: a line after the series line";
constexpr const char* kStatsNoSeries =
    "%s: the lines of its files and the series line do not come together";
// No memory to merge the lines read.
constexpr const char* kCannotMerge = "--merge-stats: cannot merge the lines: %s";
constexpr const char* kNotTheShares =
    "%s: holds the lines of %lld files, where shard %lld/%lld of a series of %lld converts %lld: "
    "give the -s lines of shards 1/N to N/N in order, of runs that ended with status 0";

// With -s: the name and the four true extremes of each file, tab-separated;
// the last line, for the whole series, has an empty name.
// The densities are exact decimals: whole numbers without a point.  With
// several windows, a pair of output extremes for each window.
constexpr const char* kStatsStart = "%s\t%s\t%s";
// Added to kStatsStart once for each window, so a line has 3 + 2 * windows fields: five for one
// window, nine for three. Neither format ends the line; the newline has to be written after the
// last pair.
constexpr const char* kStatsWindow = "\t%d\t%d";

// A data set (DICOM) that is not converted: "NAME: " and one of these.
constexpr const char* kDicomRefused = "%s: %s";
constexpr const char* kDicomUnreadable = "not a DICOM data set that can be read: %s";
constexpr const char* kDicomLongStream =
    "a DICOM data set read from a pipe or a device is at most %s bytes";
constexpr const char* kDicomNoPixelData = "the DICOM data set has no pixel data";
constexpr const char* kDicomMissing = "the DICOM data set has no %s";
constexpr const char* kDicomBadValue = "%s %s is not converted";
constexpr const char* kDicomColour =
    "Photometric Interpretation %s is not converted: only MONOCHROME1 and MONOCHROME2";
constexpr const char* kDicomSyntax = "the transfer syntax %s%s is not read";
constexpr const char* kDicomShort = "the pixel data has %s bytes, fewer than the %s needed";
constexpr const char* kDicomTooLarge =
    "the pixel data would take %s bytes, more than one file may take";
constexpr const char* kDicomDecodeFailed = "the pixel data cannot be decoded: %s";
constexpr const char* kDicomNoWindow =
    "--window=%s: the DICOM data set has no Window Center and Window Width, nor a VOI LUT "
    "Sequence";
constexpr const char* kDicomFewWindows =
    "--window=%s: the DICOM data set has %d Window Center and Window Width pairs, not %d";
// A data set's attribute that fills a --name field and is no whole number.
constexpr const char* kNameAttribute = "%s %s cannot name an image: it is not a whole number";
// A data set of more frames than a --name template's {frame} names.
constexpr const char* kTooManyFramesToName =
    "Number of Frames %lld: {frame} names at most %lld frames, and one a byte of the file";
// A data set whose frames changed count after the names were planned.
constexpr const char* kFramesChanged = "its frames are %lld now, %lld when the run began";
constexpr const char* kRawNoWindow = "--window=%s: a raw slice has no window of its own";
constexpr const char* kDicomNotBuilt = "this build of denwin-series reads no DICOM data sets";
constexpr const char* kDicomNoModule = "the DICOM reader cannot be loaded: %s";

}  // namespace denwin::series
