// The case tables of denwin-series that both levels run: the unit tests of
// its command line and messages, and the tests through the built program.
// A row changes in one place and is met by both.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace denwin_test {

// The line that ends each of denwin-series's usage errors.
inline const std::string kTryHelp = "Try 'denwin-series --help'.\n";

// Command lines that are usage errors: the message after "denwin-series: ",
// which the program follows with the line that points to --help, status 2,
// nothing read or written.  The only name, where one is given, is a.raw.
inline std::vector<std::pair<std::vector<std::string>, std::string>> series_usage_errors() {
  // Tail of the message for a bound or centre that is no number or lies out of range. It begins
  // with "is" because each row puts the option and the quoted value before it, with the space
  // between them. Decimals are held to the same limits: '2147483647.5' is refused with this text,
  // while '0.1234567891', in range but with ten digits after the point, has a message of its own.
  const std::string range = "is not a number from -2147483648 to 2147483647";
  // The limits are those of a signed 16-bit number, and '40000' falls above them. Unlike a
  // density, a header count must be whole, so '1.5' gets this same text. Negative counts are
  // inside the range: size_warnings() has rows for -2, -4 and -5.
  const std::string blocks = "is not a number from -32768 to 32767";
  // A width is at least 1 even when it has decimals, so '0.999999999' is refused here. One that
  // passes can still make a window too wide for the densities. The rows' figures follow lower =
  // centre - floor(width / 2) and upper = lower + width: centre 0 and width 4294967295 give
  // -2147483647 to 2147483648, one above the highest density, and that row expects the "goes
  // beyond" message instead.
  const std::string widths = "is not a number from 1 to 4294967295";
  // The form is strict: a small x between the sides, no sign, nothing missing and nothing after.
  // So '512X512', '+512', '512x' and '2x3x4' all end in this text, as do '0' and '16385', which
  // lie just outside the limits. A single N stands for a square.
  const std::string sizes = "is not WxH or N, each side from 1 to 16384";
  // The limit is on the digits written, not on the value: '1,-0000000000' is refused for its ten
  // digits before the point although it only says zero, and '1,0.0000000001' for its ten after it.
  // A slope that is well formed but zero, as in '-0.000,5', is a different error, with its text
  // written out in its row.
  const std::string rescales =
      "is not SLOPE,INTERCEPT, two decimals of at most 9 digits before the point and 9 after";
  // Used when a --window value can be read neither as a name nor as a pair: 'Brain' has a capital,
  // '40,0.5' a width below 1. Values that can be read but fail later have other messages: too many
  // decimals, a window beyond the densities, or one given twice. The text is joined from two
  // literals, so the space that ends the first must stay.
  const std::string bad_window =
      "is neither a preset's name (lower-case letters, digits and -) nor CENTRE,WIDTH with "
      "CENTRE from -2147483648 to 2147483647 and WIDTH from 1 to 4294967295";
  // For --rgb, which takes names only and no CENTRE,WIDTH pairs. Two names, four names, an empty
  // one as in 'a,,c', and '4.0', whose point cannot be in a name, all meet this text.
  const std::string not_three = "is not three preset names, NAME,NAME,NAME";
  // K counts from 1, so for N = 3 the rows '0/3' and '4/3' stand just outside both ends, and
  // '1/1000000001' is one above the highest N. A missing side or a space, as in '1 /3', is refused
  // with the same words.
  const std::string shards = "is not K/N with N from 1 to 1000000000 and K from 1 to N";
  // The limits on name, centre and width repeat those in bad_window, so a change to one text most
  // likely belongs in the other too. In the row "--preset==40,80" the first = ends the option's
  // name and the second belongs to the value, which therefore has an empty NAME and is quoted as
  // '=40,80'.
  const std::string bad_preset =
      "is not NAME=CENTRE,WIDTH with NAME of lower-case letters, digits and -, CENTRE from "
      "-2147483648 to 2147483647 and WIDTH from 1 to 4294967295";
  // Each row holds the arguments, without the program's name, and the exact message. Where the
  // option was abbreviated, the message gives its full name: "--ver=1" is answered about
  // --version. The rows for ambiguous abbreviations list the matching options, so a new option
  // that begins with --h, --o, --s, --st, --up or --w changes their text. Arguments with control
  // bytes hold the real byte, but the message shows it in shell quoting: "\\n" here is a backslash
  // and an n, not a line break.
  return {
      {{}, "no FILE given"},
      {{"-s"}, "no FILE given"},
      {{"--"}, "no FILE given"},
      {{"--files-from=list", "a.raw"}, "FILE names cannot be combined with --files-from"},
      {{"--files-from=list", "--", "-s"}, "FILE names cannot be combined with --files-from"},
      {{"-0", "a.raw"}, "-0 needs --files-from"},
      {{"--null"}, "-0 needs --files-from"},
      {{"--files-from"}, "--files-from: missing value"},
      {{"--files-from=x", "--null=1"}, "--null: takes no value"},
      {{"--files-from=-", "--window-file=/dev/stdin"},
       "--window-file /dev/stdin and --files-from - cannot both read standard input"},
      {{"--window-file", "/dev/fd/0", "--files-from", "-", "-0"},
       "--window-file /dev/fd/0 and --files-from - cannot both read standard input"},
      {{"-l", "abc", "a.raw"}, "-l: 'abc' " + range},
      {{"-labc", "a.raw"}, "-l: 'abc' " + range},
      {{"-l", "", "a.raw"}, "-l: '' " + range},
      {{"-l12ab", "a.raw"}, "-l: '12ab' " + range},
      {{"-l", " 7", "a.raw"}, "-l: ' 7' " + range},
      {{"-l7 ", "a.raw"}, "-l: '7 ' " + range},
      {{"-l-", "a.raw"}, "-l: '-' " + range},
      {{"-l+-1", "a.raw"}, "-l: '+-1' " + range},
      {{"-l0x10", "a.raw"}, "-l: '0x10' " + range},
      {{"-l-2147483649", "a.raw"}, "-l: '-2147483649' " + range},
      {{"-u2147483648", "a.raw"}, "-u: '2147483648' " + range},
      {{"--upper=99999999999999999999", "a.raw"}, "--upper: '99999999999999999999' " + range},
      {{"-h", "40000", "a.raw"}, "-h: '40000' " + blocks},
      {{"--header-blocks=1.5", "a.raw"}, "--header-blocks: '1.5' " + blocks},
      {{"-j0", "a.raw"}, "-j: '0' is not a number from 1 to 256"},
      {{"--jobs=257", "a.raw"}, "--jobs: '257' is not a number from 1 to 256"},
      {{"--centre=x", "--width=10", "a.raw"}, "--centre: 'x' " + range},
      {{"--centre=0", "--width=0", "a.raw"}, "--width: '0' " + widths},
      {{"--centre=0", "--width=-4", "a.raw"}, "--width: '-4' " + widths},
      {{"--centre=0", "--width=4294967296", "a.raw"}, "--width: '4294967296' " + widths},
      {{"-l", "a.raw"}, "-l: 'a.raw' " + range},
      {{"a.raw", "-l"}, "-l: missing value"},
      {{"a.raw", "--lower"}, "--lower: missing value"},
      {{"a.raw", "-sj"}, "-j: missing value"},
      {{"a.raw", "-x"}, "-x: unknown option"},
      {{"a.raw", "-sx"}, "-x: unknown option"},
      {{"a.raw", "-S"}, "-S: unknown option"},
      {{"a.raw", "-s4"}, "-4: unknown option"},
      {{"a.raw", "--lowest=3"}, "--lowest: unknown option"},
      {{"a.raw", "--=3"}, "--: unknown option"},
      // A control byte is quoted, so that the message stays one line.
      {{"a.raw", "--lo\nw=3"}, "'--lo'$'\\n''w': unknown option"},
      {{"a.raw", "-s\t"}, "'-'$'\\t': unknown option"},
      {{"-l", "1\n", "a.raw"}, "-l: '1'$'\\n' " + range},
      {{"-l", "1'", "a.raw"}, "-l: '1'\\''' " + range},
      {{"a.raw", "--h=1"}, "--h: ambiguous option: could be --header-blocks or --help"},
      {{"a.raw", "--he"}, "--he: ambiguous option: could be --header-blocks or --help"},
      {{"a.raw", "--ver=1"}, "--version: takes no value"},
      {{"a.raw", "--sta=1"}, "--stats: takes no value"},
      {{"a.raw", "--st"}, "--st: ambiguous option: could be --stats or --strict"},
      {{"a.raw", "--strict=1"}, "--strict: takes no value"},
      {{"a.raw", "--up=1"}, "--up: ambiguous option: could be --upper or --update"},
      {{"a.raw", "--update=1"}, "--update: takes no value"},
      {{"a.raw", "-q1"}, "-1: unknown option"},
      {{"a.raw", "--quiet=yes"}, "--quiet: takes no value"},
      {{"--preset=Brain=40,80", "a.raw"},
       "--preset: 'Brain=40,80' " + bad_preset},
      {{"--preset=x=40", "a.raw"}, "--preset: 'x=40' " + bad_preset},
      {{"--preset=x", "a.raw"}, "--preset: 'x' " + bad_preset},
      {{"--preset==40,80", "a.raw"}, "--preset: '=40,80' " + bad_preset},
      {{"--preset=x=40,0", "a.raw"}, "--preset: 'x=40,0' " + bad_preset},
      {{"--preset=x=40,80,", "a.raw"}, "--preset: 'x=40,80,' " + bad_preset},
      {{"--preset=x=2147483647,4", "a.raw"},
       "--preset: the window 2147483647,4, from 2147483645 to 2147483649, goes beyond "
       "-2147483648 to 2147483647"},
      {{"--preset=x=1,2", "--preset=y=1,2", "--preset=x=3,4", "a.raw"},
       "--preset: x is defined twice"},
      {{"a.raw", "--lo"}, "--lower: missing value"},
      {{"--lo=x", "a.raw"}, "--lower: 'x' " + range},
      {{"a.raw", "---"}, "---: unknown option"},
      {{"a.raw", "--stats=yes"}, "--stats: takes no value"},
      {{"a.raw", "--help=1"}, "--help: takes no value"},
      {{"-o", "", "a.raw"}, "-o: the output folder's name is empty"},
      {{"--output=", "a.raw"}, "--output: the output folder's name is empty"},
      {{"--files-from="}, "--files-from: the list's name is empty"},
      {{"--files-from", ""}, "--files-from: the list's name is empty"},
      {{"--window-file=", "a.raw"}, "--window-file: the window file's name is empty"},
      {{"--window-file", "", "--list-windows"}, "--window-file: the window file's name is empty"},
      {{"-l10", "-u10", "a.raw"}, "the window 10 to 10 is empty: -u must be above -l"},
      {{"-u-1", "a.raw"}, "the window 0 to -1 is empty: -u must be above -l"},
      {{"-l32767", "-u-32768", "a.raw"},
       "the window 32767 to -32768 is empty: -u must be above -l"},
      {{"-l0", "--centre=4", "--width=2", "a.raw"},
       "--centre and --width cannot be combined with -l or -u"},
      {{"--width=2", "-u9", "a.raw"}, "--centre and --width cannot be combined with -l or -u"},
      {{"--centre=4", "a.raw"}, "--centre needs --width"},
      {{"--width=4", "a.raw"}, "--width needs --centre"},
      {{"--centre=2147483000", "--width=2000", "a.raw"},
       "--centre 2147483000 --width 2000: the window 2147482000 to 2147484000 goes beyond "
       "-2147483648 to 2147483647"},
      {{"--centre=-2147483648", "--width=2", "a.raw"},
       "--centre -2147483648 --width 2: the window -2147483649 to -2147483647 goes beyond "
       "-2147483648 to 2147483647"},
      {{"--centre=0", "--width=4294967295", "a.raw"},
       "--centre 0 --width 4294967295: the window -2147483647 to 2147483648 goes beyond "
       "-2147483648 to 2147483647"},
      // The slice's size and sample format, the rescale, the image.
      {{"--size=0", "a.raw"}, "--size: '0' " + sizes},
      {{"--size=16385", "a.raw"}, "--size: '16385' " + sizes},
      {{"--size=512x", "a.raw"}, "--size: '512x' " + sizes},
      {{"--size=x512", "a.raw"}, "--size: 'x512' " + sizes},
      {{"--size=512X512", "a.raw"}, "--size: '512X512' " + sizes},
      {{"--size=+512", "a.raw"}, "--size: '+512' " + sizes},
      {{"--size=2x3x4", "a.raw"}, "--size: '2x3x4' " + sizes},
      {{"--size=1x0", "a.raw"}, "--size: '1x0' " + sizes},
      {{"--size", "", "a.raw"}, "--size: '' " + sizes},
      {{"--sample-format=s16", "a.raw"},
       "--sample-format: 's16' is not a sample format: s16le, s16be, u16le or u16be"},
      {{"--sample-format=S16LE", "a.raw"},
       "--sample-format: 'S16LE' is not a sample format: s16le, s16be, u16le or u16be"},
      {{"--rescale=1", "a.raw"}, "--rescale: '1' " + rescales},
      {{"--rescale=1,", "a.raw"}, "--rescale: '1,' " + rescales},
      {{"--rescale=1e2,0", "a.raw"}, "--rescale: '1e2,0' " + rescales},
      {{"--rescale=1,0.0000000001", "a.raw"}, "--rescale: '1,0.0000000001' " + rescales},
      {{"--rescale=1,2,3", "a.raw"}, "--rescale: '1,2,3' " + rescales},
      {{"--rescale=1000000000,0", "a.raw"}, "--rescale: '1000000000,0' " + rescales},
      // Leading zeros are digits too: one to nine of them in all.
      {{"--rescale=00000000001,0", "a.raw"}, "--rescale: '00000000001,0' " + rescales},
      {{"--rescale=1,-0000000000", "a.raw"}, "--rescale: '1,-0000000000' " + rescales},
      {{"--rescale=-0.000,5", "a.raw"}, "--rescale: '-0.000,5': the slope cannot be 0"},
      {{"--format=jpg", "a.raw"}, "--format: 'jpg' is not an image format: tga, png or pgm"},
      {{"--format=TGA", "a.raw"}, "--format: 'TGA' is not an image format: tga, png or pgm"},
      {{"--origin=left", "a.raw"}, "--origin: 'left' is not an origin: top or bottom"},
      {{"--first-row=up", "a.raw"}, "--first-row: 'up' is not a row's place: top or bottom"},
      {{"--first-row", "a.raw"}, "--first-row: 'a.raw' is not a row's place: top or bottom"},
      {{"--origin=top", "--format=pgm", "a.raw"},
       "--origin is for Targa images only (--format=tga)"},
      {{"--png-level=13", "--format=png", "a.raw"}, "--png-level: '13' is not a number from 0 to 12"},
      {{"--png-level=-1", "a.raw"}, "--png-level: '-1' is not a number from 0 to 12"},
      {{"--png-level=1", "a.raw"}, "--png-level is for PNG images only (--format=png)"},
      {{"--format=pgm", "--png-level", "12", "a.raw"},
       "--png-level is for PNG images only (--format=png)"},
      {{"--format=pgm", "--origin=bottom", "a.raw"},
       "--origin is for Targa images only (--format=tga)"},
      {{"a.raw", "--o=x"}, "--o: ambiguous option: could be --output or --origin"},
      {{"a.raw", "--s"},
       "--s: ambiguous option: could be --stats, --size, --sample-format, --strict or --shard"},
      {{"-s", "-o", "."}, "no FILE given"},
      {{"-l=-160", "a.raw"}, "-l: '=-160' " + range},
      {{"-l-160x", "a.raw"}, "-l: '-160x' " + range},
      {{"-u", "2147483648", "a.raw"}, "-u: '2147483648' " + range},
      {{"--lower=-2147483649", "a.raw"}, "--lower: '-2147483649' " + range},
      {{"-h", "1e3", "a.raw"}, "-h: '1e3' " + blocks},
      {{"-j", "0", "a.raw"}, "-j: '0' is not a number from 1 to 256"},
      {{"-j", "four", "a.raw"}, "-j: 'four' is not a number from 1 to 256"},
      {{"a.raw", "-u"}, "-u: missing value"},
      {{"a.raw", "--output"}, "--output: missing value"},
      {{"a.raw", "--stats=1"}, "--stats: takes no value"},
      {{"a.raw", "--colour"}, "--colour: unknown option"},
      {{"--h=1", "a.raw"}, "--h: ambiguous option: could be --header-blocks or --help"},
      {{"-l7", "-u7", "a.raw"}, "the window 7 to 7 is empty: -u must be above -l"},
      {{"-l10", "-u-10", "a.raw"}, "the window 10 to -10 is empty: -u must be above -l"},
      {{"-u0", "a.raw"}, "the window 0 to 0 is empty: -u must be above -l"},
      {{"--centre=40", "-l0", "a.raw"}, "--centre and --width cannot be combined with -l or -u"},
      {{"--centre=40", "a.raw"}, "--centre needs --width"},
      {{"--width=400", "a.raw"}, "--width needs --centre"},
      {{"--centre=2147483647", "--width=2", "a.raw"},
       "--centre 2147483647 --width 2: the window 2147483646 to 2147483648 goes beyond "
       "-2147483648 to 2147483647"},
      // Decimal densities and widths: at most nine digits after the point.
      {{"-l", "0.1234567891", "a.raw"}, "-l: '0.1234567891' has more than 9 digits after the point"},
      {{"-u255.0000000000", "a.raw"}, "-u: '255.0000000000' has more than 9 digits after the point"},
      {{"--centre=40", "--width=80.0000000001", "a.raw"},
       "--width: '80.0000000001' has more than 9 digits after the point"},
      {{"--centre=40.0000000001", "--width=80", "a.raw"},
       "--centre: '40.0000000001' has more than 9 digits after the point"},
      {{"-l1.", "a.raw"}, "-l: '1.' " + range},
      {{"-l.5", "a.raw"}, "-l: '.5' " + range},
      {{"-l1.5.5", "a.raw"}, "-l: '1.5.5' " + range},
      {{"-l1,5", "a.raw"}, "-l: '1,5' " + range},
      {{"-l1e3", "a.raw"}, "-l: '1e3' " + range},
      {{"-l-.5", "a.raw"}, "-l: '-.5' " + range},
      {{"-l", "0.5 ", "a.raw"}, "-l: '0.5 ' " + range},
      {{"-u2147483647.5", "a.raw"}, "-u: '2147483647.5' " + range},
      {{"-l-2147483648.000000001", "a.raw"}, "-l: '-2147483648.000000001' " + range},
      {{"--centre=40", "--width=0.999999999", "a.raw"}, "--width: '0.999999999' " + widths},
      {{"--centre=40", "--width=4294967295.5", "a.raw"}, "--width: '4294967295.5' " + widths},
      {{"-l0.5", "-u0.5", "a.raw"}, "the window 0.5 to 0.5 is empty: -u must be above -l"},
      {{"-l-0.25", "-u-0.5", "a.raw"}, "the window -0.25 to -0.5 is empty: -u must be above -l"},
      {{"-l255.000000001", "a.raw"}, "the window 255.000000001 to 255 is empty: -u must be above -l"},
      {{"--centre=2147483646.5", "--width=2", "a.raw"},
       "--centre 2147483646.5 --width 2: the window 2147483645.5 to 2147483647.5 goes beyond "
       "-2147483648 to 2147483647"},
      {{"--window=40.1234567891,80", "a.raw"},
       "--window: the centre '40.1234567891' has more than 9 digits after the point"},
      {{"--window=40,80.0000000000", "a.raw"},
       "--window: the width '80.0000000000' has more than 9 digits after the point"},
      {{"--window=40.,80", "a.raw"}, "--window: '40.,80' " + bad_window},
      {{"--window=40,.5", "a.raw"}, "--window: '40,.5' " + bad_window},
      {{"--window=40,0.5", "a.raw"}, "--window: '40,0.5' " + bad_window},
      {{"--window=40.5.0,80", "a.raw"}, "--window: '40.5.0,80' " + bad_window},
      {{"--window=0,4294967294.5", "a.raw"},
       "--window: the window 0,4294967294.5, from -2147483647 to 2147483647.5, goes beyond "
       "-2147483648 to 2147483647"},
      {{"--preset=x=1.0000000001,2", "a.raw"},
       "--preset: the centre '1.0000000001' has more than 9 digits after the point"},
      {{"--preset=x=1.5,2.", "a.raw"}, "--preset: 'x=1.5,2.' " + bad_preset},
      {{"-x", "--help"}, "-x: unknown option"},
      {{"a.raw", "--w=1"}, "--w: ambiguous option: could be --width, --window or --window-file"},
      // Windows and their functions.
      {{"--window=Brain", "a.raw"}, "--window: 'Brain' " + bad_window},
      {{"--window=40,0", "a.raw"}, "--window: '40,0' " + bad_window},
      {{"--window=40,4294967296", "a.raw"}, "--window: '40,4294967296' " + bad_window},
      {{"--window=40,", "a.raw"}, "--window: '40,' " + bad_window},
      {{"--window=", "a.raw"}, "--window: '' " + bad_window},
      {{"--window=1,2,3", "a.raw"}, "--window: '1,2,3' " + bad_window},
      {{"--window=0,4294967295", "a.raw"},
       "--window: the window 0,4294967295, from -2147483647 to 2147483648, goes beyond "
       "-2147483648 to 2147483647"},
      {{"--window=brain", "--window=bone", "--window=brain", "a.raw"},
       "--window: 'brain' is given twice"},
      {{"--window=brain", "-l0", "a.raw"},
       "--window cannot be combined with -l, -u, --centre or --width"},
      {{"--centre=1", "--width=3", "--window=brain", "a.raw"},
       "--window cannot be combined with -l, -u, --centre or --width"},
      {{"--rgb=brain,bone", "a.raw"}, "--rgb: 'brain,bone' " + not_three},
      {{"--rgb=a,b,c,d", "a.raw"}, "--rgb: 'a,b,c,d' " + not_three},
      {{"--rgb=a,,c", "a.raw"}, "--rgb: 'a,,c' " + not_three},
      {{"--rgb=a,b,4.0", "a.raw"}, "--rgb: 'a,b,4.0' " + not_three},
      {{"--function=LINEAR", "--window=brain", "a.raw"},
       "--function: 'LINEAR' is not linear, linear-exact or sigmoid"},
      {{"--function=linear", "a.raw"},
       "--function needs a window given by its centre and width: --window, --rgb or --centre and "
       "--width"},
      {{"--function=sigmoid", "-l0", "-u100", "a.raw"},
       "--function needs a window given by its centre and width: not -l or -u"},
      {{"--no-data=grey", "a.raw"}, "--no-data: 'grey' is not white, black or density"},
      {{"--invert=1", "a.raw"}, "--invert: takes no value"},
      // Shards and the merge of their -s lines.
      {{"--shard=0/3", "a.raw"}, "--shard: '0/3' " + shards},
      {{"--shard=4/3", "a.raw"}, "--shard: '4/3' " + shards},
      {{"--shard=1/0", "a.raw"}, "--shard: '1/0' " + shards},
      {{"--shard=-1/3", "a.raw"}, "--shard: '-1/3' " + shards},
      {{"--shard=1/1000000001", "a.raw"}, "--shard: '1/1000000001' " + shards},
      {{"--shard=3", "a.raw"}, "--shard: '3' " + shards},
      {{"--shard=1/3/5", "a.raw"}, "--shard: '1/3/5' " + shards},
      {{"--shard=/3", "a.raw"}, "--shard: '/3' " + shards},
      {{"--shard=1/", "a.raw"}, "--shard: '1/' " + shards},
      {{"--shard", "1 /3", "a.raw"}, "--shard: '1 /3' " + shards},
      {{"a.raw", "--shard"}, "--shard: missing value"},
      {{"--merge-stats"}, "no FILE given"},
      {{"--merge-stats=1", "a.raw"}, "--merge-stats: takes no value"},
      {{"--merge-stats", "--files-from=list"},
       "--merge-stats reads the shards' -s lines from FILE names, not from --files-from"},
      // A merge takes FILE names only: the first other option is named,
      // before any fault of the window's.
      {{"-s", "--merge-stats", "a.stats"}, "--merge-stats cannot be combined with -s"},
      {{"--merge-stats", "-o", "out", "a.stats"}, "--merge-stats cannot be combined with -o"},
      {{"--merge-stats", "--out=out", "a.stats"},
       "--merge-stats cannot be combined with --output"},
      {{"--merge-stats", "--shard=1/2", "a.stats"},
       "--merge-stats cannot be combined with --shard"},
      {{"--merge-stats", "-j4", "a.stats"}, "--merge-stats cannot be combined with -j"},
      {{"--merge-stats", "-qs", "a.stats"}, "--merge-stats cannot be combined with -q"},
      {{"--merge-stats", "-0", "a.stats"}, "--merge-stats cannot be combined with -0"},
      {{"--merge-stats", "--window=brain", "a.stats"},
       "--merge-stats cannot be combined with --window"},
      {{"--merge-stats", "--centre=40", "a.stats"},
       "--merge-stats cannot be combined with --centre"},
      {{"-u10", "-l20", "--merge-stats", "a.stats"}, "--merge-stats cannot be combined with -u"},
      {{"--merge-stats", "--format=pgm", "--size=512", "a.stats"},
       "--merge-stats cannot be combined with --format"},
      {{"--list-windows", "--merge-stats", "a.stats"},
       "--merge-stats cannot be combined with --list-windows"},
      {{"--merge-stats", "--no-sync"}, "--merge-stats cannot be combined with --no-sync"},
  };
}

// What --help and --version print on standard output, wherever they stand
// first: the whole of it, or for the help its first line and one option.
struct InformationRequest {
  // Given in command-line order, which matters: the request may follow a FILE name or come before
  // arguments that would be errors by themselves. It may also be abbreviated, as --hel and --v
  // are.
  std::vector<std::string> args;
  // Compared from the first byte of the output, so anything printed before it fails the case. The
  // rows fill these fields by position, hence a new field should go after the last one.
  std::string out_begins;
  // The help rows look here for an option's entry, so that a help text which stopped after its
  // usage line would not pass.
  std::string out_holds;  // somewhere in the text
  // False unless a row says otherwise, which lets the help rows leave it out: they pin only the
  // start of a long text. The version rows set it, since a prefix alone would accept extra lines
  // after the version.
  bool whole = false;     // out_begins is the whole text

  // What the request must print on standard output, this text is.
  bool answered_by(const std::string& out) const {
    // rfind with position 0 can match only at the very start, so this is a test for a prefix that
    // does not search the rest of the text. For a version row, "denwin-series 1.0\n" followed by
    // another line passes that first test and fails the second, because whole then asks for
    // equality.
    return out.rfind(out_begins, 0) == 0 && (!whole || out == out_begins) &&
           out.find(out_holds) != std::string::npos;
  }
};

// The requests that must succeed, as the counterpart of series_usage_errors(). --hel is answered
// because only --help begins so, whereas --he is ambiguous there. In the same way --v must go on
// matching --version alone: a second option beginning with v would break its row.
inline std::vector<InformationRequest> information_requests() {
  // The line break is part of the text, so the usage line must end exactly here.
  const std::string usage = "Usage: denwin-series [OPTION]... FILE...\n";
  // The first request met decides. --help before the unknown -x prints the help, while the usage
  // errors hold the reverse order, -x before --help, as an error; likewise --version before --help
  // prints only the version.
  return {
      {{"--help"}, usage, "--header-blocks=BLOCKS"},
      {{"--hel"}, usage, "--header-blocks=BLOCKS"},
      {{"a.raw", "--help", "-x"}, usage, "--header-blocks=BLOCKS"},
      {{"--version"}, "denwin-series 1.0\n", "", true},
      {{"--version", "--help"}, "denwin-series 1.0\n", "", true},
      {{"--version", "x.raw"}, "denwin-series 1.0\n", "", true},
      {{"a.raw", "--v"}, "denwin-series 1.0\n", "", true},
  };
}

// The warning for a file whose size does not fit the slice's size and the
// header count, after "denwin-series: NAME: " ("" for none).
struct SizeWarningCase {
  // The file's size in bytes. What the run expects is width * height * 2, for 16-bit samples, plus
  // 512 for each header block: 256 * 256 * 2 + 512 = 131584 with one block.
  std::int64_t size;
  // The count as given to -h. A negative one expects no header at all, so -5 fits 131072 bytes
  // just as 0 does, yet the warning still quotes it as it was given: "-h -2 expects" 131072.
  int header_blocks;
  // The whole text, compared with its numbers: the actual size, the expected size with the options
  // it follows from, and, where one is found, a setting that would fit. --size is named among the
  // expecting options only when the slice is not 256 by 256.
  std::string warning;
  // Both sides stand last and have defaults, so most rows can leave them out and mean 256 by 256.
  // A row for another size must give both, or its height stays 256.
  int width = 256;  // --size
  // Swapping the sides does not change the expected byte count: 300 by 200 and 200 by 300 both
  // need 120000 bytes before the header. Only the "300x200" in that row's message would show the
  // mistake.
  int height = 256;
};

// The rows also fix which suggestion wins when several would fit. 524800 bytes are a 512 by 512
// slice with one block, but also a 256 by 256 slice with (524800 - 131072) / 512 = 769 blocks; the
// row expects --size 512, so a square size goes before a larger header count. Changing that order
// in the program means changing these texts.
inline std::vector<SizeWarningCase> size_warnings() {
  // Some sizes get no suggestion. 131585 leaves 513 bytes above the samples, not a multiple of
  // 512; 1000 is less than the samples alone; and 131072 + 512 * 32768 would need 32768 blocks,
  // one more than -h accepts. The row with 614912 bytes would hold 640 by 480 samples and one
  // block, but that is not square, so it expects the header count instead: (614912 - 131072) / 512
  // = 945.
  return {
      {131584, 1, ""},
      {131072, 0, ""},
      {131072, -5, ""},
      {131072 + 512 * 32767LL, 32767, ""},
      {132096, 1, "warning: 132096 bytes, not the 131584 that -h 1 expects; -h 2 would fit"},
      {132096, 2, ""},
      {131072, 1, "warning: 131072 bytes, not the 131584 that -h 1 expects; -h 0 would fit"},
      {131584, 0, "warning: 131584 bytes, not the 131072 that -h 0 expects; -h 1 would fit"},
      {131584, -2, "warning: 131584 bytes, not the 131072 that -h -2 expects; -h 1 would fit"},
      {131585, 1, "warning: 131585 bytes, not the 131584 that -h 1 expects"},
      {1000, 1, "warning: 1000 bytes, not the 131584 that -h 1 expects"},
      {0, 1, "warning: 0 bytes, not the 131584 that -h 1 expects"},
      {131072 + 512 * 32768LL, 1, "warning: 16908288 bytes, not the 131584 that -h 1 expects"},
      // A square matrix first, with the header count given, then 0 or 1 block.
      {524800, 1, "warning: 524800 bytes, not the 131584 that -h 1 expects; --size 512 would fit"},
      {524288, 1,
       "warning: 524288 bytes, not the 131584 that -h 1 expects; --size 512 -h 0 would fit"},
      {1179648 + 1536, 3,
       "warning: 1181184 bytes, not the 132608 that -h 3 expects; --size 768 would fit"},
      {2097664, 0,
       "warning: 2097664 bytes, not the 131072 that -h 0 expects; --size 1024 -h 1 would fit"},
      {8389120, -4,
       "warning: 8389120 bytes, not the 131072 that -h -4 expects; --size 2048 -h 1 would fit"},
      {131584, 1,
       "warning: 131584 bytes, not the 524800 that --size 512x512 -h 1 expects; --size 256 would "
       "fit",
       512, 512},
      {524800, 1, "", 512, 512},
      {120000 + 1024, 1,
       "warning: 121024 bytes, not the 120512 that --size 300x200 -h 1 expects; -h 2 would fit",
       300, 200},
      {614912, 1, "warning: 614912 bytes, not the 131584 that -h 1 expects; -h 945 would fit"},
      {2, 0, "", 1, 1},
      {3, 0, "warning: 3 bytes, not the 2 that --size 1x1 -h 0 expects", 1, 1},
  };
}

}  // namespace denwin_test
