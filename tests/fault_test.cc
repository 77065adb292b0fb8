// Hostile input and faults, through the built program, as one table.  Each
// row runs in a fresh folder that holds in.raw, a complete slice (or the
// row's own input), and states what is printed, the exit status, what
// becomes of the output file, and that in.raw is unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "test_files.h"

namespace denwin_test {
namespace {

enum class Output {
  kAbsent,      // never created
  kUntouched,   // an earlier output keeps its bytes
  kEmpty,       // created or truncated, nothing written
  kHeaderOnly,  // the 18 header bytes that were written before the failure
  kConverted,   // the complete image of what was read
  kNotChecked,  // a device, a folder, or the input itself (checked as the input)
};

struct Fault {
  std::string name;
  std::vector<std::string> args;
  std::string message;
  int status;
  Output output;
  std::string output_name = "out.tga";
  std::function<void(const TempDir&)> setup = nullptr;
  // The conversion expected for kConverted.
  int lower = 0, upper = 255, header_blocks = 1;
  std::optional<Bytes> input = std::nullopt;  // in.raw, when not a full slice
  bool earlier_output = false;                // out.tga exists beforehand
};

const Bytes kEarlierOutput(70000, 0xEE);

void check(const Fault& f) {
  SCOPED_TRACE(f.name);
  TempDir dir;
  const Bytes input = f.input ? *f.input : slice_file(every_sample());
  write_file(dir.file("in.raw"), input);
  if (f.earlier_output) write_file(dir.file(f.output_name), kEarlierOutput);
  if (f.setup) f.setup(dir);
  const std::vector<std::string> names_before = dir.names();

  const RunResult result = run_denwin(dir.path(), f.args);
  EXPECT_EQ(f.message, result.out);
  EXPECT_EQ("", result.err) << "printed on standard error";
  EXPECT_EQ(f.status, result.status);
  EXPECT_EQ(input, read_file(dir.file("in.raw"))) << "the input changed";
  // Nothing but the output may appear in the folder.
  const std::string output_entry = f.output_name.substr(0, f.output_name.find('/'));
  for (const std::string& name : dir.names()) {
    if (std::find(names_before.begin(), names_before.end(), name) == names_before.end()) {
      EXPECT_EQ(output_entry, name) << "the run left " << name;
    }
  }

  if (f.output == Output::kNotChecked) return;  // a device may read forever
  const auto output = read_file(dir.file(f.output_name));
  const Bytes header(model_targa({}, 0, 255));
  switch (f.output) {
    case Output::kAbsent:
      EXPECT_FALSE(output) << "an output was created";
      break;
    case Output::kUntouched:
      EXPECT_EQ(kEarlierOutput, output);
      break;
    case Output::kEmpty:
      EXPECT_EQ(Bytes(), output);
      break;
    case Output::kHeaderOnly:
      EXPECT_EQ(header, output);
      break;
    case Output::kConverted:
      EXPECT_EQ(model_targa(samples_read_from(input, f.header_blocks), f.lower, f.upper), output);
      break;
    case Output::kNotChecked:
      break;
  }
}

void make_folder(const TempDir& dir) { ASSERT_EQ(0, mkdir(dir.file("folder").c_str(), 0755)); }

std::vector<Fault> file_faults() {
  return {
      {"output on a full disk", {"in.raw", "full.tga", "-s"}, "Error writing full.tga\n", 1,
       Output::kNotChecked, "full.tga",
       [](const TempDir& d) { ASSERT_EQ(0, symlink("/dev/full", d.file("full.tga").c_str())); }},
      {"output in a missing folder", {"in.raw", "missing/out.tga"},
       "Error opening missing/out.tga\n", 1, Output::kAbsent, "missing/out.tga"},
      {"output is a folder", {"in.raw", "folder", "-s"}, "Error opening folder\n", 1,
       Output::kNotChecked, "folder", make_folder},
      {"input is a folder", {"folder", "out.tga"}, "Error opening folder\n", 1,
       Output::kUntouched, "out.tga", make_folder, 0, 255, 1, std::nullopt, true},
      {"input is a link to a folder", {"folder-link", "out.tga"}, "Error opening folder-link\n", 1,
       Output::kAbsent, "out.tga",
       [](const TempDir& d) {
         make_folder(d);
         ASSERT_EQ(0, symlink("folder", d.file("folder-link").c_str()));
       }},
      {"input missing", {"missing.raw", "out.tga", "-s"}, "Error opening missing.raw\n", 1,
       Output::kAbsent},
      {"input missing, earlier output kept", {"missing.raw", "out.tga"},
       "Error opening missing.raw\n", 1, Output::kUntouched, "out.tga", nullptr, 0, 255, 1,
       std::nullopt, true},
      {"input unreadable", {"mem", "out.tga", "-s"}, "Error reading mem\n", 1,
       Output::kHeaderOnly, "out.tga",
       // A process's own memory at an unmapped address reads as EIO.
       [](const TempDir& d) { ASSERT_EQ(0, symlink("/proc/self/mem", d.file("mem").c_str())); }},
      {"output is the input", {"in.raw", "in.raw", "-s"}, "Error opening in.raw\n", 1,
       Output::kNotChecked, "in.raw"},
      {"output is the input spelt otherwise", {"in.raw", "folder/../in.raw"},
       "Error opening folder/../in.raw\n", 1, Output::kNotChecked, "in.raw", make_folder},
      {"output is a hard link to the input", {"in.raw", "hard.raw"}, "Error opening hard.raw\n",
       1, Output::kNotChecked, "hard.raw",
       [](const TempDir& d) {
         ASSERT_EQ(0, link(d.file("in.raw").c_str(), d.file("hard.raw").c_str()));
       }},
      {"output is a symbolic link to the input", {"in.raw", "soft.raw"},
       "Error opening soft.raw\n", 1, Output::kNotChecked, "soft.raw",
       [](const TempDir& d) { ASSERT_EQ(0, symlink("in.raw", d.file("soft.raw").c_str())); }},
      {"names with odd bytes", {"in.raw", " \xff\xfe\n\t.tga"}, "", 0, Output::kConverted,
       " \xff\xfe\n\t.tga"},
      {"missing input with odd bytes", {"\x80 \xc3(.raw", "out.tga"},
       "Error opening \x80 \xc3(.raw\n", 1, Output::kAbsent},
  };
}

TEST(FaultTable, Files) {
  for (const auto& f : file_faults()) check(f);
}

TEST(FaultTable, NamesOfSeveralHundredCharacters) {
  std::vector<std::string> folders = {"."};
  for (int level = 0; level < 40; ++level)
    folders.push_back(folders.back() + "/folder" + std::to_string(level));
  const std::string& deepest = folders.back();
  const std::string out = deepest + "/out.tga";
  ASSERT_GT(out.size(), 300u);
  const auto make_folders = [folders](const TempDir& d) {
    for (std::size_t i = 1; i < folders.size(); ++i)
      ASSERT_EQ(0, mkdir(d.file(folders[i]).c_str(), 0755));
    ASSERT_EQ(0, link(d.file("in.raw").c_str(), d.file(folders.back() + "/in.raw").c_str()));
  };
  check({"long names", {deepest + "/in.raw", out}, "", 0, Output::kConverted, out, make_folders});
  check({"long missing name", {deepest + "/missing.raw", out},
         "Error opening " + deepest + "/missing.raw\n", 1, Output::kAbsent, out, make_folders});
}

TEST(FaultTable, OptionValuesAtAndPastTheBounds) {
  const std::string thirty_nines(30, '9');
  const std::string padded = std::string(27, '0') + "300";
  const std::vector<Fault> faults = {
      {"lower at the bottom", {"in.raw", "out.tga", "-l-32768"}, "", 0, Output::kConverted,
       "out.tga", nullptr, -32768, 255},
      {"lower past the bottom", {"in.raw", "out.tga", "-l-32769"}, kUsageLine, 0, Output::kAbsent},
      {"upper at the top", {"in.raw", "out.tga", "-u32767"}, "", 0, Output::kConverted,
       "out.tga", nullptr, 0, 32767},
      {"upper past the top", {"in.raw", "out.tga", "-u32768"}, kUsageLine, 0, Output::kAbsent},
      {"widest window", {"in.raw", "out.tga", "-l-32768", "-u32767"}, "", 0,
       Output::kConverted, "out.tga", nullptr, -32768, 32767},
      {"header at the top", {"in.raw", "out.tga", "-h32767"}, "", 0, Output::kConverted,
       "out.tga", nullptr, 0, 255, 32767},
      {"header at the bottom", {"in.raw", "out.tga", "-h-32768"}, "", 0, Output::kConverted,
       "out.tga", nullptr, 0, 255, -32768},
      {"header past the top", {"in.raw", "out.tga", "-h32768"}, kUsageLine, 0, Output::kAbsent},
      {"header past the bottom", {"in.raw", "out.tga", "-h-32769"}, kUsageLine, 0, Output::kAbsent},
      {"thirty digits", {"in.raw", "out.tga", "-u" + thirty_nines}, kUsageLine, 0, Output::kAbsent},
      {"thirty digits, negative", {"in.raw", "out.tga", "-l-" + thirty_nines}, kUsageLine, 0,
       Output::kAbsent},
      {"thirty digits, in range", {"in.raw", "out.tga", "-u" + padded}, "", 0,
       Output::kConverted, "out.tga", nullptr, 0, 300},
      {"out of range, then a good value", {"in.raw", "out.tga", "-u99999", "-u300"}, kUsageLine, 0,
       Output::kUntouched, "out.tga", nullptr, 0, 255, 1, std::nullopt, true},
  };
  for (const auto& f : faults) check(f);
}

TEST(FaultTable, EveryByteAsAnOptionLetter) {
  for (int byte = 1; byte < 256; ++byte) {
    const char letter = static_cast<char>(byte);
    const std::string arg = std::string("/") + letter;
    Fault f{"option letter " + std::to_string(byte), {"in.raw", "out.tga", arg}, kUsageLine, 0,
            Output::kAbsent};
    // Only A to Z fold to lower case.
    switch (byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte) {
      case 'h':  // no digits: header_blocks 0
        f.message = "";
        f.output = Output::kConverted;
        f.header_blocks = 0;
        break;
      case 'l':  // no digits: lower 0, the default
        f.message = "";
        f.output = Output::kConverted;
        break;
      case 'u':  // no digits: upper 0, an empty window
        f.message = "lower/upper are out of range (0)\n";
        f.status = 1;
        f.output = Output::kEmpty;
        break;
      case 's':
        f.message =
            "input density  - minimum = -32768, maximum = 32767\n"
            "output density - minimum =     0, maximum =   255\n";
        f.output = Output::kConverted;
        break;
    }
    check(f);
  }
}

TEST(FaultTable, InputsOfEveryLengthThatMatters) {
  const Bytes full = slice_file(slice_samples([](int r, int c) { return 97 * r - 31 * c; }));
  // Empty, inside and at the end of the header, inside a sample, inside and
  // at the end of a row, inside the last row, a full slice, and more.
  const std::vector<std::size_t> lengths = {0,    1,    511,  512,   513,    514,    1023,
                                            1024, 1025, 1536, 66001, 131071, 131583, 131584,
                                            131585, 140000};
  for (const std::size_t length : lengths) {
    Bytes input(full.begin(), full.begin() + static_cast<long>(std::min(length, full.size())));
    while (input.size() < length) input.push_back(0x5A);
    check({"input of " + std::to_string(length) + " bytes", {"in.raw", "out.tga", "-l-8000", "-u8000"},
           "", 0, Output::kConverted, "out.tga", nullptr, -8000, 8000, 1, input, true});
  }
}

}  // namespace
}  // namespace denwin_test
