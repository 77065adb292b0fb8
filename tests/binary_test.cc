// The program as a user meets it: the built binary, run in a folder of real
// files, judged by what it prints, its exit status and the files it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "binary_fixture.h"
#include "denwin_cases.h"
#include "test_files.h"

namespace denwin_test {
namespace {

// Runs the built converter on slices in a temporary folder and compares the image it leaves, byte
// for byte, with the one model_targa computes for the same samples and window. A typical test puts
// an input, calls run, then checks the printed text, the exit status and the files. The runs
// through run also check that standard error stays empty; tests that need RunOptions call
// run_denwin directly and bypass that check. The batch test at the end stands outside the fixture
// and drives a shell script instead.
class BinaryTest : public FolderTest {
 protected:
  // Every run prints nothing on standard error, whatever happens.
  RunResult run(const std::vector<std::string>& args, const char* stdout_path = nullptr) {
    RunResult result = run_denwin(dir.path(), args, stdout_path);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // RunResult cannot do. The caller still gets the result and can judge it further.
    EXPECT_EQ("", result.err) << "printed on standard error";
    return result;
  }
};

TEST_F(BinaryTest, ConvertsTheExampleSlice) {
  const auto phantom = read_file(std::string(DENWIN_EXAMPLES) + "/phantom.raw");
  ASSERT_TRUE(phantom);
  put("phantom.raw", *phantom);
  const RunResult result = run({"phantom.raw", "phantom.tga", "-l-160", "-u240"});
  EXPECT_EQ("", result.out);
  EXPECT_EQ(0, result.status);
  // An optional compared with plain Bytes is unequal when it is empty, so a missing image fails
  // here without being dereferenced. The 1 stands for one header block, the position used when no
  // -h is given.
  EXPECT_EQ(model_targa(samples_read_from(*phantom, 1), -160, 240), get("phantom.tga"));
}

TEST_F(BinaryTest, MapsEverySampleThroughTheWindow) {
  const Bytes input = slice_file(every_sample());
  put("in.raw", input);
  struct Case {
    std::vector<std::string> options;
    int lower, upper;
    std::string out;
  };
  // The note on contrast appears when upper minus lower is below 255: 254 - 0 = 254 prints it, 254
  // - (-1) = 255 does not. It is a warning, so the status stays 0 and the image is still written.
  // An option left out keeps its default, 0 for lower and 255 for upper.
  const std::vector<Case> cases = {
      {{}, 0, 255, ""},
      {{"-l-1000", "-u1000"}, -1000, 1000, ""},
      {{"-l10", "-u11"}, 10, 11, "lower/upper range gives non optimal contrast (1)\n"},
      {{"-u254"}, 0, 254, "lower/upper range gives non optimal contrast (254)\n"},
      {{"-l-1", "-u254"}, -1, 254, ""},
      {{"-l-32768", "-u32767"}, -32768, 32767, ""},
      {{"-l-20000", "-u20000"}, -20000, 20000, ""},
      {{"-l-20000", "-u-10000"}, -20000, -10000, ""},
      {{"-l-16000", "-u0"}, -16000, 0, ""},
      {{"/L-15999", "/U0"}, -15999, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {"in.raw", "out.tga"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult result = run(args);
    EXPECT_EQ(c.out, result.out);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(model_targa(every_sample(), c.lower, c.upper), get("out.tga"));
    EXPECT_EQ(input, get("in.raw"));
  }
}

// Each row twice: without an output, which is not created, and with an
// earlier one, which keeps its bytes.
TEST_F(BinaryTest, UnusableCommandLineGivesTheUsageLineAndTouchesNothing) {
  const Bytes input = slice_file(every_sample());
  // Longer than an image, which takes 18 + 256 * 256 = 65554 bytes, so even a complete image
  // written over it without truncation would leave a difference.
  const Bytes earlier(70000, 0xEE);
  put("in.raw", input);
  for (const auto& args : unusable_command_lines()) {
    for (const bool with_output : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(args) + (with_output ? ", an earlier output" : ""));
      if (with_output) put("out.tga", earlier);
      const RunResult result = run(args);
      EXPECT_EQ(kUsageLine, result.out);
      EXPECT_EQ(0, result.status);
      EXPECT_EQ(input, get("in.raw"));
      if (with_output) {
        EXPECT_EQ(earlier, get("out.tga"));
        // The next row starts with a run that has no output, and the listing below expects the
        // input alone; both need this file gone.
        unlink(dir.file("out.tga").c_str());
      }
      // The whole listing is compared, so a file created under any other name, such as one taken
      // from a bad argument, fails too.
      EXPECT_EQ(std::vector<std::string>{"in.raw"}, dir.names());
    }
  }
}

TEST_F(BinaryTest, LineEndAndEndOfFileBytesPassUnchanged) {
  // Samples whose bytes are CR, LF and SUB, and rows whose last grey level
  // is LF or SUB: a file opened in text mode would change them.
  const auto samples = slice_samples([](int r, int c) {
    // The last column alternates by row, so that both LF and SUB also occur as grey levels in the
    // image: under the default window 10 and 26 stay 10 and 26.
    if (c == 255) return r % 2 ? 0x1A : 0x0A;
    // Samples are stored low byte first, so 0x0A0D becomes the bytes 0D 0A, a CR LF pair that text
    // mode could shorten.
    const int kinds[] = {0x0A0D, 0x0D0A, 0x1A1A, 0x0A, 0x0D, 0x1A};
    return kinds[(r + c) % 6];
  });
  const Bytes input = slice_file(samples);
  put("in.raw", input);
  const RunResult result = run({"in.raw", "out.tga"});
  EXPECT_EQ("", result.out);
  EXPECT_EQ(0, result.status);
  const auto output = get("out.tga");
  ASSERT_TRUE(output);
  EXPECT_EQ(model_targa(samples, 0, 255), *output);
  // The pixels follow an 18-byte header, 256 to a row: 18 + 255 is the last pixel of row 0, and
  // the next check reads the last of row 1.
  EXPECT_EQ(0x0A, (*output)[18 + 255]);
  EXPECT_EQ(0x1A, (*output)[18 + 256 + 255]);
}

TEST_F(BinaryTest, NamesAndOptionsInAnyOrder) {
  const Bytes input = slice_file(every_sample());
  put("a", input);
  struct Case {
    std::vector<std::string> args;
    std::string output;
    int lower, upper;
  };
  // The first non-empty name is the input and the last is the output. In the third row "-l" has no
  // digits and counts as 0, so "100" is a name and becomes the output. A repeated option takes its
  // last value, -5 after 5, and leading zeros do not count towards the range limit.
  const std::vector<Case> cases = {
      {{"a", "b", "c"}, "c", 0, 255},
      {{"-u1000", "a", "-l-1000", "c"}, "c", -1000, 1000},
      {{"a", "-l", "100"}, "100", 0, 255},
      {{"", "a", "c", "-l5", "-l-5"}, "c", -5, 255},
      {{"a", "b", "", "c"}, "c", 0, 255},
      {{"a", "c", "-l-7", "-u0000000000000000000000000000300"}, "c", -7, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = run(c.args);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(model_targa(every_sample(), c.lower, c.upper), get(c.output));
    EXPECT_FALSE(get("b")) << "a middle name is never opened";
    unlink(dir.file(c.output).c_str());
  }
}

TEST_F(BinaryTest, RejectedWindowLeavesAnEmptyOutput) {
  const Bytes input = slice_file(every_sample());
  put("in.raw", input);
  // The number in the message is upper minus lower, as in -10 - 10 = -20. The last row gives
  // -32768 - 32767 = -65535, which does not fit in 16 bits. A difference of 0 is refused as well.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-l7", "-u7"}, "lower/upper are out of range (0)\n"},
      {{"-l10", "-u-10"}, "lower/upper are out of range (-20)\n"},
      {{"-u0"}, "lower/upper are out of range (0)\n"},
      {{"-l32767", "-u-32768"}, "lower/upper are out of range (-65535)\n"},
  };
  for (const auto& [options, message] : cases) {
    SCOPED_TRACE(message);
    // An earlier, longer output shows that a refused window still empties the file. The -s below
    // must add no report to the message.
    put("out.tga", Bytes(70000, 1));
    std::vector<std::string> args = {"in.raw", "out.tga", "-s"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult result = run(args);
    EXPECT_EQ(message, result.out);
    EXPECT_EQ(1, result.status);
    // Empty Bytes differ from an absent file, so the output has to exist with length 0.
    EXPECT_EQ(Bytes(), get("out.tga"));
    EXPECT_EQ(input, get("in.raw"));
  }
}

TEST_F(BinaryTest, HeaderBlocksPositionTheSamples) {
  Bytes input(70000);
  // The period 251 does not divide the 512 bytes of a block, so neighbouring blocks start
  // differently: block 1 starts with 512 % 251 = 10, block 2 with 20.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i % 251);
  put("in.raw", input);
  // With 70000 bytes of input, 128 blocks skip 65536 and leave 4464 bytes of data, while 137
  // blocks skip 70144 and start past the end.
  for (const int blocks : {0, -1, -32768, 1, 64, 128, 137, 32767}) {
    SCOPED_TRACE(blocks);
    const RunResult result =
        run({"in.raw", "out.tga", "-l-32768", "-u32767", "-h" + std::to_string(blocks)});
    EXPECT_EQ("", result.out);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(model_targa(samples_read_from(input, blocks), -32768, 32767), get("out.tga"));
  }
}

TEST_F(BinaryTest, StatisticsReport) {
  struct Case {
    std::string name;
    Bytes input;
    std::vector<std::string> options;
    std::string report;
  };
  // A 512-byte header and three data bytes. Were the header read as samples, 0x7F7F = 32639 would
  // show up as the maximum. The first two data bytes, 30 F8, make 0xF830 = -2000.
  Bytes three_data_bytes(515, 0x7F);
  three_data_bytes[512] = 0x30;
  three_data_bytes[513] = 0xF8;
  three_data_bytes[514] = 0x10;
  // The reported input minimum never exceeds 16000 and the maximum is never below -16000, even if
  // no sample has that value: all 20000 reports 16000 to 20000. The fourth case runs through its
  // 4096 values every 16 rows, from -1024 to 3071.
  const std::vector<Case> cases = {
      {"all 20000", slice_file(constant_samples(20000)), {},
       "input density  - minimum = 16000, maximum = 20000\n"
       "output density - minimum =   255, maximum =   255\n"},
      {"all -20000", slice_file(constant_samples(-20000)), {},
       "input density  - minimum = -20000, maximum = -16000\n"
       "output density - minimum =   255, maximum =   255\n"},
      {"all 0", slice_file(constant_samples(0)), {},
       "input density  - minimum =     0, maximum =     0\n"
       "output density - minimum =     0, maximum =     0\n"},
      {"-1024..3071",
       slice_file(slice_samples([](int r, int c) { return -1024 + (256 * r + c) % 4096; })),
       {"-l-1024", "-u3071"},
       "input density  - minimum = -1024, maximum =  3071\n"
       "output density - minimum =     0, maximum =   255\n"},
      {"header only", Bytes(512, 0x7F), {},
       "input density  - minimum =     0, maximum =     0\n"
       "output density - minimum =     0, maximum =     0\n"},
      // -2000, then a lone low byte 0x10; the padding is zeros.
      {"three data bytes", three_data_bytes, {},
       "input density  - minimum = -2000, maximum =    16\n"
       "output density - minimum =     0, maximum =    16\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("in.raw", c.input);
    std::vector<std::string> args = {"in.raw", "-s", "out.tga"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult result = run(args);
    EXPECT_EQ(c.report, result.out);
    EXPECT_EQ(0, result.status);
    const auto output = get("out.tga");
    ASSERT_TRUE(output);
    // The image has its full size, 18 + 65536 bytes, even when the input holds three data bytes or
    // none.
    EXPECT_EQ(65554u, output->size());
  }
}

// Names outside ASCII, in UTF-8, are read and written as they are (on
// Windows too, whose code page for the program is UTF-8).
TEST_F(BinaryTest, NamesOutsideAsciiAreKept) {
  const std::string e_acute = "\xC3\xA9";
  const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC";
  put(e_acute + ".raw", slice_file(every_sample()));
  RunOptions utf8;
  utf8.environment = {"LC_ALL=C.UTF-8"};  // wine reads the command line so
  const RunResult result = run_denwin(dir.path(), {e_acute + ".raw", nihon + ".tga"}, utf8);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(model_targa(every_sample(), 0, 255), get(nihon + ".tga"));
  EXPECT_EQ((std::vector<std::string>{e_acute + ".raw", nihon + ".tga"}), dir.names());
  // No file has this input name, since the first run wrote the .tga. The message must repeat the
  // name byte for byte.
  const RunResult missing = run_denwin(dir.path(), {nihon + ".raw", e_acute + ".tga"}, utf8);
  EXPECT_EQ("Error opening " + nihon + ".raw\n", missing.out);
  EXPECT_EQ(1, missing.status);
}

TEST_F(BinaryTest, UnwritableStandardOutputFailsTheRun) {
  put("in.raw", slice_file(every_sample()));
  // On Linux a write to /dev/full fails for lack of space, which makes every attempt to print
  // fail.
  ASSERT_EQ(0, symlink("/dev/full", dir.file("full").c_str()));
  EXPECT_EQ(1, run({"in.raw", "out.tga", "-s"}, "full").status);
  // A single name gives the usage line, normally with status 0; failing to print it turns the
  // status into 1.
  EXPECT_EQ(1, run({"in.raw"}, "full").status);
  EXPECT_EQ(0, run({"in.raw", "out.tga"}, "full").status) << "nothing to print";
}

// The descriptors of process `pid` that are open on `path`.
std::vector<int> descriptors_on(pid_t pid, const std::string& path) {
  std::vector<int> found;
  for (const OpenFile& held : files_open_in(pid))
    if (held.file == path) found.push_back(held.descriptor);
  return found;
}

// Started with descriptors 0 to 2 closed, the program still opens its files
// at 3 or above, so that no message printed on standard output can go
// into the image.
TEST_F(BinaryTest, ItsFilesNeverTakeTheNumbersOfTheStandardStreams) {
  if (testing_windows_build()) GTEST_SKIP() << "the C runtime keeps the numbers of its streams";
  if (testing_under_memory_checker())
    GTEST_SKIP() << "the program's descriptors are the memory checker's, which opens files of its own";
  char real[PATH_MAX];
  // The paths are later compared as exact strings with those of the process's open files, so
  // symbolic links in the folder's path must be resolved first.
  ASSERT_NE(nullptr, realpath(dir.path().c_str(), real));
  const std::string input = std::string(real) + "/in.fifo";
  const std::string output = std::string(real) + "/out.tga";
  ASSERT_EQ(0, mkfifo(input.c_str(), 0644));
  std::vector<int> input_fds;
  std::vector<int> output_fds;
  RunOptions options;
  // A new descriptor takes the lowest free number, so with 0 to 2 closed a plain open would return
  // one of them.
  options.in_child = [] {
    close(0);
    close(1);
    close(2);
  };
  // The FIFO holds the program after it has opened both files.
  options.while_running = [&](pid_t pid) {
    // Opening a FIFO for writing blocks until a reader has it open, so this returns once the
    // program has opened its input.
    const int fd = open(input.c_str(), O_WRONLY);
    ASSERT_LE(0, fd);
    // The output may be opened a little later than the input, hence the polling, for about 10
    // seconds at most. On a timeout the list stays empty and the size check after the run fails.
    for (int i = 0; i < 1000 && output_fds.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      output_fds = descriptors_on(pid, output);
    }
    input_fds = descriptors_on(pid, input);
    const Bytes slice = slice_file(every_sample());
    EXPECT_EQ(static_cast<ssize_t>(slice.size()), write(fd, slice.data(), slice.size()));
    // Closing the last writer gives the program its end of file.
    close(fd);
  };
  const RunResult result = run_denwin(dir.path(), {"in.fifo", "out.tga", "-s"}, options);
  EXPECT_EQ(1, result.status) << "the report cannot be printed";
  ASSERT_EQ(1u, input_fds.size());
  ASSERT_EQ(1u, output_fds.size());
  EXPECT_LE(3, input_fds[0]);
  EXPECT_LE(3, output_fds[0]);
  EXPECT_EQ(model_targa(every_sample(), 0, 255), get("out.tga")) << "the report went into the image";
}

// The batch example converts copies of the example slice in parallel, one
// process each: every image is what the model makes of the slice.
TEST(BatchExample, ConvertsEveryCopy) {
  if (testing_windows_build()) GTEST_SKIP() << "the example starts programs of this system only";
  TempDir dir;
  const std::string examples = DENWIN_EXAMPLES;
  // The example takes the program as one word: an emulator that runs the
  // program (DENWIN_TEST_WRAPPER) goes before it in a launcher.
  std::string program = program_under_test();
  const char* wrapper = std::getenv("DENWIN_TEST_WRAPPER");
  if (wrapper != nullptr && *wrapper != '\0') {
    program = dir.file("denwin-wrapped");
    // The wrapper is left unquoted so that it may carry options of its own, while "$@" hands on
    // each argument intact. Through exec, the exit status is that of the wrapped program.
    const std::string launcher = std::string("#!/bin/sh\nexec ") + wrapper + " '" +
                                 program_under_test() + "' \"$@\"\n";
    write_file(program, Bytes(launcher.begin(), launcher.end()));
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
  }
  const int copies = 20;
  const std::string command = "sh '" + examples + "/batch' " + std::to_string(copies) + " '" +
                              dir.file("batch") + "' '" + program + "' >/dev/null";
  // A failed script ends the test here, before its folder is listed.
  ASSERT_EQ(0, std::system(command.c_str()));
  const auto phantom = read_file(examples + "/phantom.raw");
  ASSERT_TRUE(phantom);
  const Bytes image = model_targa(samples_read_from(*phantom, 1), -160, 240);
  // The count catches surplus files, which the loop over the expected names would miss.
  EXPECT_EQ(static_cast<std::size_t>(copies), names_in(dir.file("batch/out")).size());
  for (int i = 1; i <= copies; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(image, read_file(dir.file("batch/out/slice" + std::to_string(i) + ".tga")));
  }
}

}  // namespace
}  // namespace denwin_test
