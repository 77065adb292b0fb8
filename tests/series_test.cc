// denwin-series as a user meets it: the built binary, run in a folder of
// real files, judged by its two streams, its exit status and the files it
// leaves.  Its images are compared with what the denwin binary writes.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "binary_fixture.h"
#include "series_cases.h"
#include "test_files.h"

namespace denwin_test {
namespace {

const Bytes kEarlierImage(70000, 0xEE);

class SeriesBinaryTest : public SeriesFolderTest {
 protected:
  // Every file below the folder, with its bytes, to show that nothing changed.
  std::vector<std::pair<std::string, std::optional<Bytes>>> snapshot(const std::string& sub = "") {
    std::vector<std::pair<std::string, std::optional<Bytes>>> files;
    const std::string base = sub.empty() ? dir.path() : dir.file(sub);
    for (const std::string& name : names_in(base)) files.emplace_back(name, read_file(base + "/" + name));
    return files;
  }
  // Runs each command line of `cases`, expecting it refused (see
  // expect_refused) with "denwin-series: ", its message and `after` on
  // standard error, and every file in the folder as it was.
  void expect_each_refused(const std::vector<std::pair<std::vector<std::string>, std::string>>& cases,
                           const std::string& after) {
    const auto before = snapshot();
    for (const auto& [args, message] : cases) {
      SCOPED_TRACE(::testing::PrintToString(args));
      expect_refused(args, "denwin-series: " + message + after);
      EXPECT_EQ(before, snapshot());
    }
  }
  // Names in the folder that look like temporary images.
  std::vector<std::string> temporaries(const std::string& sub = "") {
    std::vector<std::string> found;
    for (const std::string& name : names_in(sub.empty() ? dir.path() : dir.file(sub)))
      if (name.find(".tga.") != std::string::npos) found.push_back(name);
    return found;
  }
};

// Each image is what denwin writes for the same file and options.  Over a
// hundred runs: kept out of the runs under a memory checker, which the
// other tests give enough to see.
class SeriesIdentityTest : public SeriesBinaryTest {};

TEST_F(SeriesIdentityTest, ImagesAreByteIdenticalToDenwins) {
  const auto phantom = read_file(std::string(DENWIN_EXAMPLES) + "/phantom.raw");
  ASSERT_TRUE(phantom);
  Bytes odd = slice_file(every_sample());
  odd.resize(512 + 1001);
  Bytes longer = slice_file(every_sample());
  longer.insert(longer.end(), 3000, 0x5A);
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"every.raw", slice_file(every_sample())},
      {"every-h3.raw", slice_file(every_sample(), 3)},
      {"nodata.raw", slice_file(slice_samples([](int r, int c) {
         return (r + c) % 3 == 0 ? -32768 + 97 * c : (r % 2 ? -16001 : -16000 + 61 * r);
       }))},
      {"phantom.raw", *phantom},
      {"short.raw", Bytes(phantom->begin(), phantom->begin() + 1000)},
      {"empty.raw", Bytes()},
      {"header-only.raw", Bytes(512, 0x7F)},
      {"odd.raw", odd},
      {"long.raw", longer},
  };
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) {
    put(name, bytes);
    names.push_back(name);
  }
  make_folder("out");
  struct Case {
    std::vector<std::string> series_options;
    std::vector<std::string> denwin_options;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"-l", "-160", "-u", "240"}, {"-l-160", "-u240"}},
      {{"--centre=-600", "--width=1500"}, {"-l-1350", "-u150"}},
      {{"-l10", "-u11"}, {"-l10", "-u11"}},
      {{"-l0", "-u2"}, {"-l0", "-u2"}},
      {{"--centre", "40", "--width", "80"}, {"-l0", "-u80"}},
      {{"--low=-160", "--upp", "240"}, {"-l-160", "-u240"}},
      {{"--cen=40", "--wid=400", "--head", "3"}, {"-l-160", "-u240", "-h3"}},
      {{"-l-32768", "-u32767"}, {"-l-32768", "-u32767"}},
      {{"-l-20000", "-u-10000"}, {"-l-20000", "-u-10000"}},
      {{"-l-16000", "-u0"}, {"-l-16000", "-u0"}},
      {{"-h0"}, {"-h0"}},
      {{"-h", "3", "-l-1000", "-u1000"}, {"-h3", "-l-1000", "-u1000"}},
      {{"-h-2"}, {"-h-2"}},
      {{"--header-blocks=64"}, {"-h64"}},
      {{"-h256"}, {"-h256"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.series_options));
    const RunResult result = run(concat(concat({"-o", "out", "-j3"}, c.series_options), names));
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.out);
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name);
      const RunResult reference = run_denwin(dir.path(), concat({name, "ref.tga"}, c.denwin_options));
      EXPECT_EQ(0, reference.status) << reference.out << reference.err;
      const std::string image = "out/" + name.substr(0, name.size() - 4) + ".tga";
      const auto expected = get("ref.tga");
      ASSERT_TRUE(expected);
      EXPECT_EQ(65554u, expected->size());
      EXPECT_EQ(expected, get(image));
      EXPECT_EQ(bytes, get(name));
    }
  }
  EXPECT_EQ(std::vector<std::string>{}, temporaries("out"));
}

TEST_F(SeriesBinaryTest, HelpAndVersionOnStandardOutput) {
  for (const auto& request : information_requests()) {
    SCOPED_TRACE(::testing::PrintToString(request.args));
    const RunResult result = run(request.args);
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(request.answered_by(result.out)) << result.out;
    EXPECT_EQ("", result.err);
    EXPECT_EQ(std::vector<std::string>{}, dir.names());
  }
}

TEST_F(SeriesBinaryTest, UsageErrorsReadAndWriteNothing) {
  put("a.raw", slice_file(every_sample()));
  put("a.tga", kEarlierImage);
  expect_each_refused(series_usage_errors(), "\n" + kTryHelp);
}

TEST_F(SeriesBinaryTest, AbsoluteNamesAndNamesAfterTheEndOfOptions) {
  const Bytes input = slice_file(every_sample());
  make_folder("in");
  make_folder("out");
  put("in/a.raw", input);
  put("-s.raw", input);
  put("--.raw", input);
  const Bytes image = model_targa(every_sample(), -160, 240);

  RunResult result = run({"-l-160", "-u240", dir.file("in/a.raw")});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(image, get("in/a.tga"));

  result = run({"-l-160", "-u240", "-o", dir.file("out"), dir.file("in/a.raw")});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(image, get("out/a.tga"));

  result = run({"-l-160", "-u240", "--", "-s.raw", "--.raw"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ("", result.out) << "-s after -- is a name";
  EXPECT_EQ(image, get("-s.tga"));
  EXPECT_EQ(image, get("--.tga"));

  if (testing_windows_build()) {  // a backslash is a separator there
    remove(dir.file("in/a.tga").c_str());
    result = run({"-l-160", "-u240", "in\\a.raw"});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ(image, get("in/a.tga"));
  }
}

TEST_F(SeriesBinaryTest, ImagesThatWouldClashAreRefusedBeforeAnyConversion) {
  make_folder("a");
  make_folder("b");
  make_folder("out");
  for (const char* name : {"a/x.raw", "b/x.raw", "a/y.raw", "a/x.tga", "c.raw"})
    put(name, slice_file(every_sample()));
  put("out/x.tga", kEarlierImage);
  ASSERT_EQ(0, link(dir.file("c.raw").c_str(), dir.file("out/c.tga").c_str()));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"a/y.raw", "a/x.raw", "b/x.raw", "-o", "out"},
       "denwin-series: a/x.raw and b/x.raw would both write out/x.tga\n"},
      {{"a/y.raw", "./a/y.raw"}, "denwin-series: a/y.raw and ./a/y.raw would both write a/y.tga\n"},
      {{"a/y.raw", "b/../a/y.raw"},
       "denwin-series: a/y.raw and b/../a/y.raw would both write a/y.tga\n"},
      {{"a/y.raw", "a/y.raw"}, "denwin-series: a/y.raw and a/y.raw would both write a/y.tga\n"},
      {{"a/x.tga"}, "denwin-series: a/x.tga would write its image a/x.tga over the input a/x.tga\n"},
      {{"a/x.raw", "a/x.tga"},
       "denwin-series: a/x.raw would write its image a/x.tga over the input a/x.tga\n"
       "denwin-series: a/x.raw and a/x.tga would both write a/x.tga\n"},
      {{"c.raw", "-o", "out"},
       "denwin-series: c.raw would write its image out/c.tga over the input c.raw\n"},
      {{"a/y.raw", "-o", "missing"},
       "denwin-series: missing: cannot be the output folder: No such file or directory\n"},
      {{"a/y.raw", "-o", "c.raw"},
       "denwin-series: c.raw: cannot be the output folder: Not a directory\n"},
  };
  if (testing_windows_build()) {
    // A drive letter and a backslash end a folder's part; case is folded.
    const std::vector<Case> windows = {
        {{"-o", "out", "C:x.raw", "a/x.raw"},
         "denwin-series: C:x.raw and a/x.raw would both write out/x.tga\n"},
        {{"-o", "out", "a\\x.raw", "b/x.raw"},
         "denwin-series: a\\x.raw and b/x.raw would both write out/x.tga\n"},
        {{"a/X.raw", "a/x.raw"},
         "denwin-series: a/X.raw and a/x.raw would both write a/X.tga: the folder ignores case\n"},
    };
    cases.insert(cases.end(), windows.begin(), windows.end());
  }
  const auto before = snapshot();
  const auto before_a = snapshot("a");
  const auto before_out = snapshot("out");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    expect_refused(c.args, c.err);
    EXPECT_EQ(before, snapshot());
    EXPECT_EQ(before_a, snapshot("a"));
    EXPECT_EQ(before_out, snapshot("out"));
  }
}

// An exFAT file system, whose names ignore case, on a loop device, mounted
// at `path` for the life of the object.  Needs the superuser, a loop
// device, FUSE and Debian's exfatprogs and exfat-fuse.
class CaseIgnoringVolume {
 public:
  CaseIgnoringVolume(const std::string& image, const std::string& path) : path_(path) {
    if (geteuid() != 0) {
      why_not_ = "mounting needs the superuser";
      return;
    }
    if (mkdir(path.c_str(), 0755) != 0) {
      why_not_ = "cannot make the mount point";
      return;
    }
    device_file_ = image + ".device";
    const std::string command =
        "command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null && "
        "truncate -s 16M '" + image + "' && mkfs.exfat '" + image + "' >/dev/null && "
        "losetup -f --show '" + image + "' >'" + device_file_ + "' && "
        "mount.exfat-fuse -o nonempty \"$(cat '" + device_file_ + "')\" '" + path +
        "' >/dev/null 2>&1";
    mounted_ = std::system(command.c_str()) == 0;
    if (!mounted_)
      why_not_ = "cannot mount an exFAT volume on a loop device here (needs losetup, /dev/fuse, "
                 "exfatprogs and exfat-fuse)";
  }
  ~CaseIgnoringVolume() {
    const std::string command = "umount '" + path_ + "' 2>/dev/null; test ! -s '" +
                                device_file_ + "' || losetup -d \"$(cat '" + device_file_ +
                                "')\" 2>/dev/null";
    if (!device_file_.empty()) (void)std::system(command.c_str());
  }
  CaseIgnoringVolume(const CaseIgnoringVolume&) = delete;
  CaseIgnoringVolume& operator=(const CaseIgnoringVolume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string path_;
  std::string device_file_;
  bool mounted_ = false;
  std::string why_not_;
};

// Where an output folder's names ignore case, X.tga and x.tga are one
// image: asked of the folder's file system, not of the platform.
TEST_F(SeriesBinaryTest, NamesThatDifferInCaseClashWhereTheFolderIgnoresCase) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows volumes are tested under wine only";
  make_folder("a");
  make_folder("b");
  make_folder("plain");
  put("a/X.raw", slice_file(constant_samples(5)));
  put("b/x.raw", slice_file(constant_samples(50)));
  // Where case matters, both are converted.
  const RunResult plain = run({"-o", "plain", "a/X.raw", "b/x.raw"});
  EXPECT_EQ(0, plain.status) << plain.err;
  EXPECT_EQ((std::vector<std::string>{"X.tga", "x.tga"}), names_in(dir.file("plain")));

  CaseIgnoringVolume volume(dir.file("exfat.img"), dir.file("out"));
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  ASSERT_EQ(0, mkdir(dir.file("out/in").c_str(), 0755));
  write_file(dir.file("out/in/Scan.raw"), slice_file(constant_samples(7)));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-o", "out", "a/X.raw", "b/x.raw"},
       "denwin-series: a/X.raw and b/x.raw would both write out/X.tga: the folder ignores case\n"},
      {{"out/in/Scan.raw", "out/in/scan.RAW"},
       "denwin-series: out/in/Scan.raw and out/in/scan.RAW would both write out/in/Scan.tga: "
       "the folder ignores case\n"},
      {{"-o", "out/in", "a/X.raw", "out/in/x.tga"},
       "denwin-series: a/X.raw would write its image out/in/X.tga over the input "
       "out/in/x.tga\n"
       "denwin-series: a/X.raw and out/in/x.tga would both write out/in/X.tga: the folder "
       "ignores case\n"},
      // Names from a template, their subfolders folded too.
      {{"-o", "out", "--name={base}/img.{ext}", "a/X.raw", "b/x.raw"},
       "denwin-series: --name '{base}/img.{ext}': a/X.raw and b/x.raw would both write "
       "out/X/img.tga: the folder ignores case\n"},
  };
  for (const auto& c : cases) {
    // Every shard refuses as the whole run does, whichever holds the names.
    for (const char* shard : {"--shard=1/1", "--shard=1/2", "--shard=2/2"}) {
      SCOPED_TRACE(::testing::PrintToString(concat({shard}, c.args)));
      const RunResult result = run(concat({shard}, c.args));
      EXPECT_EQ(2, result.status);
      EXPECT_EQ("", result.out);
      EXPECT_EQ(c.err, result.err);
      EXPECT_EQ(std::vector<std::string>{"in"}, names_in(dir.file("out"))) << "nothing written";
      EXPECT_EQ(std::vector<std::string>{"Scan.raw"}, names_in(dir.file("out/in")));
    }
  }
  // Names that differ in more than case convert, and the probe is gone.
  const RunResult result = run({"-o", "out", "a/X.raw", "out/in/Scan.raw"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ((std::vector<std::string>{"Scan.tga", "X.tga", "in"}), names_in(dir.file("out")));
  EXPECT_EQ(model_targa(constant_samples(5), 0, 255), get("out/X.tga"));
  // The probes of other runs that start on the folder at once, as the
  // shards of a series do, leave the case as it is.
  ASSERT_EQ(0, mkdir(dir.file("out/busy").c_str(), 0755));
  for (int i = 0; i < 10; ++i)
    write_file(dir.file("out/busy/.denwin-case-probe." + std::to_string(i)), {});
  const RunResult busy = run({"--shard=2/2", "-o", "out/busy", "a/X.raw", "b/x.raw"});
  EXPECT_EQ(2, busy.status);
  EXPECT_EQ(
      "denwin-series: a/X.raw and b/x.raw would both write out/busy/X.tga: the folder ignores "
      "case\n",
      busy.err);
}

// Names outside ASCII, in UTF-8, are read, written and printed as they are
// (on Windows too, whose code page for the programs is UTF-8).
TEST_F(SeriesBinaryTest, NamesOutsideAsciiAreKept) {
  const std::string e_acute = "\xC3\xA9";
  const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC";
  make_folder(nihon);
  put(e_acute + ".raw", slice_file(every_sample()));
  put(nihon + "/" + nihon + ".raw", slice_file(constant_samples(100)));
  RunOptions utf8;
  utf8.environment = {"LC_ALL=C.UTF-8"};  // wine reads the command line so
  const RunResult result = run({"-s", "-o", nihon, e_acute + ".raw", nihon + "/" + nihon + ".raw"}, utf8);
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(e_acute + ".raw\t-32768\t32767\t0\t255\n" + nihon + "/" + nihon +
                ".raw\t100\t100\t100\t100\n\t-32768\t32767\t0\t255\n",
            result.out);
  EXPECT_EQ(model_targa(every_sample(), 0, 255), get(nihon + "/" + e_acute + ".tga"));
  EXPECT_EQ(model_targa(constant_samples(100), 0, 255), get(nihon + "/" + nihon + ".tga"));
  const RunResult missing = run({nihon + ".raw"}, utf8);
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ("denwin-series: " + nihon + ".raw: cannot open: No such file or directory\n",
            missing.err);
}

TEST_F(SeriesBinaryTest, AFailingFileIsNamedAndTheOthersConvert) {
  const Bytes input = slice_file(every_sample());
  const Bytes image = model_targa(every_sample(), 0, 255);
  put("a.raw", input);
  put("z.raw", input);
  make_folder("folder");
  put("missing.tga", kEarlierImage);
  // An image whose name is a folder's: converted, then not renamed.
  put("folder-image.raw", input);
  make_folder("folder-image.tga");
  std::vector<std::string> names = {"a.raw", "missing.raw", "folder", "folder-image.raw"};
  std::string err =
      "denwin-series: missing.raw: cannot open: No such file or directory\n"
      "denwin-series: folder: cannot open: Is a directory\n"
      "denwin-series: folder-image.raw: cannot write ./folder-image.tga: " +
      std::string(testing_windows_build() ? "Permission denied" : "Is a directory") + "\n";
  if (!testing_windows_build()) {  // Windows has no /proc
    put("mem.tga", kEarlierImage);
    // A process's own memory at an unmapped address reads as EIO.
    ASSERT_EQ(0, symlink("/proc/self/mem", dir.file("mem").c_str()));
    names.push_back("mem");
    err +=
        "denwin-series: mem: warning: 0 bytes, not the 131584 that -h 1 expects\n"
        "denwin-series: mem: cannot read: Input/output error\n";
  }
  names.push_back("z.raw");
  if (geteuid() != 0) {  // the superuser reads any file
    put("locked.raw", input);
    ASSERT_EQ(0, chmod(dir.file("locked.raw").c_str(), 0));
    names.push_back("locked.raw");
    err += "denwin-series: locked.raw: cannot open: Permission denied\n";
  }
  for (const char* jobs : {"-j1", "-j4"}) {
    SCOPED_TRACE(jobs);
    // "-o .": a file of /proc gets an image only in a folder given.
    const RunResult result = run(concat({jobs, "-s", "-o", "."}, names));
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(err, result.err);
    EXPECT_EQ("a.raw\t-32768\t32767\t0\t255\nz.raw\t-32768\t32767\t0\t255\n"
              "\t-32768\t32767\t0\t255\n",
              result.out);
    EXPECT_EQ(image, get("a.tga"));
    EXPECT_EQ(image, get("z.tga"));
    EXPECT_EQ(kEarlierImage, get("missing.tga"));
    if (!testing_windows_build()) {
      EXPECT_EQ(kEarlierImage, get("mem.tga"));
    }
    EXPECT_FALSE(get("folder.tga"));
    EXPECT_EQ(std::vector<std::string>{}, names_in(dir.file("folder-image.tga")));
    EXPECT_FALSE(get("locked.tga"));
    EXPECT_EQ(std::vector<std::string>{}, temporaries());
  }
}

// A name with a control byte is printed as the shell reads it, so that
// every message is one line and every -s line has its five fields.
TEST_F(SeriesBinaryTest, NamesWithControlBytesAreQuoted) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows names hold no control characters";
  make_folder("a\nb");
  put("line\nbreak.raw", slice_file(every_sample()));
  put("tab\t.raw", slice_file(constant_samples(-20)));
  put("a\nb/x\ty.raw", slice_file(constant_samples(20)));
  put("a\nb/x\ty.tga", kEarlierImage);
  const Bytes five = slice_file(constant_samples(5));
  put("short\x1b.raw", Bytes(five.begin(), five.begin() + 512 + 1000));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"-s", "line\nbreak.raw", "tab\t.raw", "missing\n.raw", "short\x1b.raw", "a\nb/x\ty.raw"},
       1,
       "'line'$'\\n''break.raw'\t-32768\t32767\t0\t255\n"
       "'tab'$'\\t''.raw'\t-20\t-20\t0\t0\n"
       "'short'$'\\033''.raw'\t5\t5\t5\t5\n"
       "'a'$'\\n''b/x'$'\\t''y.raw'\t20\t20\t20\t20\n"
       "\t-32768\t32767\t0\t255\n",
       "denwin-series: 'missing'$'\\n''.raw': cannot open: No such file or directory\n"
       "denwin-series: 'short'$'\\033''.raw': warning: 1512 bytes, not the 131584 that -h 1 "
       "expects\n"},
      {{"tab\t.raw", "./tab\t.raw"}, 2, "",
       "denwin-series: 'tab'$'\\t''.raw' and './tab'$'\\t''.raw' would both write "
       "'tab'$'\\t''.tga'\n"},
      {{"-o", "no\nsuch", "tab\t.raw"}, 2, "",
       "denwin-series: 'no'$'\\n''such': cannot be the output folder: No such file or "
       "directory\n"},
      {{"a\nb/x\ty.tga"}, 2, "",
       "denwin-series: 'a'$'\\n''b/x'$'\\t''y.tga' would write its image "
       "'a'$'\\n''b/x'$'\\t''y.tga' over the input 'a'$'\\n''b/x'$'\\t''y.tga'\n"},
      {{"-o", "a\nb", "x\ty.raw", "a\nb/x\ty.raw"}, 2, "",
       "denwin-series: 'x'$'\\t''y.raw' and 'a'$'\\n''b/x'$'\\t''y.raw' would both write "
       "'a'$'\\n''b/x'$'\\t''y.tga'\n"},
      {{"--lo\nw=3", "tab\t.raw"}, 2, "",
       "denwin-series: '--lo'$'\\n''w': unknown option\n" + kTryHelp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = run(c.args);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.out, result.out);
    EXPECT_EQ(c.err, result.err);
  }
  EXPECT_EQ(model_targa(every_sample(), 0, 255), get("line\nbreak.tga"));
  EXPECT_EQ(model_targa(constant_samples(20), 0, 255), get("a\nb/x\ty.tga"));
}

// An input that is a device, or a file of the system's own file systems,
// gets its image only in a folder given with -o: its own folder is the
// system's.
TEST_F(SeriesBinaryTest, DevicesAndSystemFilesNeedAnOutputFolder) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows has no /dev, /proc or /sys";
  put("a.raw", slice_file(every_sample()));
  ASSERT_EQ(0, symlink("/dev/null", dir.file("null").c_str()));
  ASSERT_EQ(0, symlink("/proc/self/status", dir.file("status").c_str()));
  ASSERT_EQ(0, symlink("/sys/kernel/notes", dir.file("notes").c_str()));
  ASSERT_EQ(0, symlink("/dev/null", dir.file("null\n").c_str()));
  make_folder("out");
  const std::string needs = ": its image can only go into a folder given with -o\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"/dev/null"}, "denwin-series: /dev/null: is a device" + needs},
      {{"a.raw", "null", "null\n"},
       "denwin-series: null: is a device" + needs +
           "denwin-series: 'null'$'\\n': is a device" + needs},
      {{"-s", "status", "a.raw"}, "denwin-series: status: lies on a proc file system" + needs},
  };
  if (access("/sys/kernel/notes", R_OK) == 0)
    cases.push_back({{"notes"}, "denwin-series: notes: lies on a sysfs file system" + needs});
  const auto before = dir.names();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    expect_refused(c.args, c.err);
    EXPECT_EQ(before, dir.names());
    EXPECT_EQ(std::vector<std::string>{}, names_in(dir.file("out")));
  }
  struct stat info;
  if (lstat("/dev/null.tga", &info) == 0) {
    ADD_FAILURE() << "/dev/null.tga was created";
    unlink("/dev/null.tga");
  }
  // A pipe is no device, but by a name in /proc its image would go there.
  RunOptions piped;
  piped.in_child = [] {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[0], 0) != 0) fail_in_child("a pipe as standard input");
  };
  const RunResult pipe_result = run({"/proc/self/fd/0"}, piped);
  EXPECT_EQ(2, pipe_result.status);
  EXPECT_EQ("denwin-series: /proc/self/fd/0: its folder lies on a proc file system" + needs,
            pipe_result.err);
  // With -o each converts as any other file.
  const RunResult result = run({"-o", "out", "null", "a.raw"});
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("", result.err) << "no size for a device";
  EXPECT_EQ(model_targa(constant_samples(0), 0, 255), get("out/null.tga"));
  EXPECT_EQ(model_targa(every_sample(), 0, 255), get("out/a.tga"));
}

// Names whose image is just short enough for the system, so that the
// temporary name, eight bytes longer, is not.
TEST_F(SeriesBinaryTest, ImagesWithTheLongestNamesAreWritten) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows limits the whole path, not each name";
  const Bytes input = slice_file(every_sample());
  const Bytes image = model_targa(every_sample(), 0, 255);
  const std::string e_acute = "\xC3\xA9";
  std::string accented;
  for (int i = 0; i < 125; ++i) accented += e_acute;  // 250 bytes, 125 characters
  const std::vector<std::string> bases = {
      std::string(244, 'x'),  // the temporary name is 256 bytes long
      std::string(251, 'y'),  // the image's name is 255 bytes long, the longest there is
      "z" + accented,         // cut short, at a whole character
  };
  for (const std::string& base : bases) {
    SCOPED_TRACE(base.size());
    put(base + ".raw", input);
    put(base + ".tga", kEarlierImage);
    const RunResult result = run({base + ".raw"});
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(image, get(base + ".tga"));
    EXPECT_EQ((std::vector<std::string>{base + ".raw", base + ".tga"}), dir.names());
    remove(dir.file(base + ".raw").c_str());
    remove(dir.file(base + ".tga").c_str());
  }
}

TEST_F(SeriesBinaryTest, AnImageIsReplacedWholeNotWrittenThrough) {
  put("a.raw", slice_file(every_sample()));
  put("a.tga", kEarlierImage);
  ASSERT_EQ(0, link(dir.file("a.tga").c_str(), dir.file("kept.tga").c_str()));
  const RunResult result = run({"a.raw"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(model_targa(every_sample(), 0, 255), get("a.tga"));
  EXPECT_EQ(kEarlierImage, get("kept.tga")) << "another link to the earlier image keeps it";
}

// The rows of the size warnings' table by the run that converts them: one
// run for each header count and slice size, in the order the table first
// has them, with the indexes of its rows in the table's order.
struct SizeWarningRun {
  int header_blocks, width, height;
  std::vector<std::size_t> rows;
  std::vector<std::string> options() const {
    return {"-h", std::to_string(header_blocks), "--size",
            std::to_string(width) + "x" + std::to_string(height)};
  }
};

std::vector<SizeWarningRun> size_warning_runs(const std::vector<SizeWarningCase>& cases) {
  std::vector<SizeWarningRun> runs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SizeWarningCase& c = cases[i];
    auto run = std::find_if(runs.begin(), runs.end(), [&](const SizeWarningRun& r) {
      return r.header_blocks == c.header_blocks && r.width == c.width && r.height == c.height;
    });
    if (run == runs.end()) run = runs.insert(runs.end(), {c.header_blocks, c.width, c.height, {}});
    run->rows.push_back(i);
  }
  return runs;
}

// Each row's file, of its size, in a run with its header count: the
// warning, in the order of the names, and the image denwin would write.
TEST_F(SeriesBinaryTest, SizeWarningNamesTheSizesAndAHeaderCountThatFits) {
  const std::vector<SizeWarningCase> cases = size_warnings();
  for (const SizeWarningRun& run_of : size_warning_runs(cases)) {
    const int blocks = run_of.header_blocks, width = run_of.width, height = run_of.height;
    SCOPED_TRACE(testing::Message() << "-h " << blocks << " --size " << width << "x" << height);
    std::vector<std::string> args = run_of.options();
    std::string warnings;
    for (const std::size_t i : run_of.rows) {
      const std::string name = "size" + std::to_string(i) + ".raw";
      Bytes bytes(static_cast<std::size_t>(cases[i].size));
      for (std::size_t at = 0; at < bytes.size(); ++at)
        bytes[at] = static_cast<std::uint8_t>(at * 7 + at / 509);
      put(name, bytes);
      args.push_back(name);
      if (!cases[i].warning.empty())
        warnings += "denwin-series: " + name + ": " + cases[i].warning + "\n";
    }
    const RunResult result = run(args);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(warnings, result.err);
    // Each is still converted, at the default size as denwin would.
    for (std::size_t n = 4; n < args.size(); ++n) {
      SCOPED_TRACE(args[n]);
      const auto input = get(args[n]);
      ASSERT_TRUE(input);
      const std::string image = args[n].substr(0, args[n].size() - 4) + ".tga";
      if (width == 256 && height == 256)
        EXPECT_EQ(model_targa(samples_read_from(*input, blocks), 0, 255), get(image));
      else
        EXPECT_EQ(18u + static_cast<std::size_t>(width) * height, get(image).value_or(Bytes()).size());
      unlink(dir.file(args[n]).c_str());
      unlink(dir.file(image).c_str());
    }
  }
}

// Unsigned samples above 32767 through a window above them, and the same
// samples stored big-endian and rescaled: the picture of a ramp.
TEST_F(SeriesBinaryTest, UnsignedSamplesTakeAWindowAbove32767) {
  Bytes little = Bytes(512, 0), big = Bytes(512, 0);
  for (int i = 0; i < 65536; ++i) {
    const int value = 40000 + i % 1001;
    little.push_back(static_cast<std::uint8_t>(value & 0xFF));
    little.push_back(static_cast<std::uint8_t>(value >> 8));
    big.push_back(static_cast<std::uint8_t>(value >> 8));
    big.push_back(static_cast<std::uint8_t>(value & 0xFF));
  }
  put("le.raw", little);
  put("be.raw", big);
  const RunResult le = run({"--sample-format=u16le", "-l", "40000", "-u", "41000", "-s", "le.raw"});
  EXPECT_EQ(0, le.status) << le.err;
  EXPECT_EQ("le.raw\t40000\t41000\t0\t255\n\t40000\t41000\t0\t255\n", le.out);
  const RunResult be = run({"--sample-format=u16be", "--rescale=0.5,-20000.25", "-l", "0",
                            "-u", "500", "-s", "be.raw"});
  EXPECT_EQ(0, be.status) << be.err;
  EXPECT_EQ("be.raw\t-0.25\t499.75\t0\t254\n\t-0.25\t499.75\t0\t254\n", be.out);
  const auto image = get("le.tga");
  const auto rescaled = get("be.tga");
  ASSERT_TRUE(image && rescaled);
  ASSERT_EQ(65554u, image->size());
  ASSERT_EQ(65554u, rescaled->size());
  for (int i = 0; i < 65536; i += 7) {
    const int k = i % 1001;
    EXPECT_EQ(255 * k / 1000, (*image)[18 + i]) << i;
    // The density (2k - 1) / 4, below the window for k = 0.
    EXPECT_EQ(k == 0 ? 0 : 255 * (2 * k - 1) / 2000, (*rescaled)[18 + i]) << i;
  }
}

// Names from a list, in a file or on standard input: each converted as a
// name on the command line would be, with one series line at the end.
TEST_F(SeriesBinaryTest, ConvertsTheNamesOfAList) {
  using namespace std::string_literals;
  make_folder("in");
  make_folder("out");
  put("in/high.raw", slice_file(constant_samples(20000)));
  put("in/zero.raw", slice_file(constant_samples(0)));
  // Windows names hold no line break.
  const std::string two = testing_windows_build() ? "two lines" : "two\nlines";
  // In -s lines it is quoted.
  const std::string two_shown =
      testing_windows_build() ? "in/two lines.raw" : "'in/two'$'\\n''lines.raw'";
  put("in/" + two + ".raw", slice_file(constant_samples(-20000)));
  put("in/ space .raw", slice_file(constant_samples(100)));
  struct Case {
    std::string list;
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> images;
  };
  const std::vector<Case> cases = {
      {"in/high.raw\n\nin/ space .raw\nin/zero.raw", {"--files-from=list"},
       "in/high.raw\t20000\t20000\t255\t255\n"
       "in/ space .raw\t100\t100\t100\t100\n"
       "in/zero.raw\t0\t0\t0\t0\n"
       "\t0\t20000\t0\t255\n",
       {" space .tga", "high.tga", "zero.tga"}},
      {"in/" + two + ".raw\0in/zero.raw\0"s, {"-0", "--files-from", "-"},
       two_shown + "\t-20000\t-20000\t255\t255\n"
       "in/zero.raw\t0\t0\t0\t0\n"
       "\t-20000\t0\t0\t255\n",
       {two + ".tga", "zero.tga"}},
      {"", {"--files-from=-"}, "", {}},
      {"\n\n", {"--files-from=list"}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    for (const std::string& name : names_in(dir.file("out"))) unlink(dir.file("out/" + name).c_str());
    put("list", Bytes(c.list.begin(), c.list.end()));
    RunOptions options;
    const std::string list = dir.file("list");
    options.in_child = [list] {
      const int fd = open(list.c_str(), O_RDONLY);
      if (fd < 0 || dup2(fd, 0) < 0) _exit(99);
    };
    const RunResult result = run(concat({"-s", "-o", "out"}, c.args), options);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(c.out, result.out);
    EXPECT_EQ(c.images, names_in(dir.file("out")));
    for (const std::string& image : c.images)
      EXPECT_EQ(65554u, get("out/" + image).value_or(Bytes()).size()) << image;
  }
}

// A list that cannot be read whole converts nothing.
TEST_F(SeriesBinaryTest, RefusesAListThatCannotBeRead) {
  using namespace std::string_literals;
  put("a.raw", slice_file(every_sample()));
  put("with-nul", Bytes{'a', '.', 'r', 'a', 'w', 0, '\n'});
  make_folder("folder");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--files-from=missing"}, "missing: cannot open: No such file or directory"},
      {{"--files-from=folder"}, "folder: cannot open: Is a directory"},
      {{"--files-from", "with-nul"}, "with-nul: a line holds a NUL byte: give names that end with NUL bytes with -0"},
  };
  expect_each_refused(cases, "\n");
}

// Standard input closed at the start: a list or a window file read from
// it would read nothing and pass for an empty one.  A usage error instead,
// with the reason, and nothing converted.
TEST_F(SeriesBinaryTest, AClosedStandardInputIsNoListNorWindowFile) {
  if (testing_windows_build()) GTEST_SKIP() << "the test closes the program's descriptor 0";
  put("a.raw", slice_file(every_sample()));
  const std::string closed = std::strerror(EBADF);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--files-from=-"}, "standard input: cannot read: " + closed},
      {{"--files-from=/dev/stdin"}, "/dev/stdin: cannot read: " + closed},
      {{"--window-file=-", "--window=brain", "a.raw"}, "standard input: cannot read: " + closed},
      {{"--window-file=/dev/fd/0", "a.raw"}, "/dev/fd/0: cannot read: " + closed},
      {{"--list-windows", "--window-file=-"}, "standard input: cannot read: " + closed},
  };
  RunOptions no_input;
  no_input.in_child = [] { close(0); };
  const auto before = snapshot();
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult result = run(args, no_input);
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ("denwin-series: " + message + "\n", result.err);
    EXPECT_EQ(before, snapshot());
  }
  // Open, standard input is read: here the null device, an empty list.
  EXPECT_EQ(0, run({"--files-from=-"}).status);
}

// The list of names and the window file take part in the check of images
// that would replace a file the run reads: by name, under another name, or
// as standard input.
TEST_F(SeriesBinaryTest, AnImageOverTheListOrTheWindowFileIsRefused) {
  make_folder("o");
  put("a.raw", slice_file(every_sample()));
  const std::string list = "a.raw\n";
  const std::string window = "mine 40 80\n";
  put("o/a.tga", Bytes(list.begin(), list.end()));
  put("o/a.mine.tga", Bytes(window.begin(), window.end()));
  ASSERT_EQ(0, link(dir.file("o/a.tga").c_str(), dir.file("names").c_str()));
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--files-from=o/a.tga", "-o", "o"},
       "a.raw would write its image o/a.tga over the list of names o/a.tga"},
      {{"--files-from=names", "-o", "o"},
       "a.raw would write its image o/a.tga over the list of names names"},
      {{"--window-file=o/a.mine.tga", "--window=mine", "-o", "o", "a.raw"},
       "a.raw would write its image o/a.mine.tga over the window file o/a.mine.tga"},
      {{"--files-from=names", "--window-file=o/a.mine.tga", "--window=mine", "--window=bone",
        "-o", "o"},
       "a.raw would write its image o/a.mine.tga over the window file o/a.mine.tga"},
  };
  const auto before = snapshot();
  expect_each_refused(cases, "\n");
  if (testing_windows_build()) return;
  // The list read from standard input, which is the image's file.
  const std::string image = dir.file("o/a.tga");
  RunOptions from_image;
  from_image.in_child = [&image] {
    const int fd = open(image.c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 0) != 0) fail_in_child("open the list as standard input");
  };
  const RunResult piped = run({"--files-from=-", "-o", "o"}, from_image);
  EXPECT_EQ(2, piped.status);
  EXPECT_EQ("denwin-series: a.raw would write its image o/a.tga over the list of names standard input\n",
            piped.err);
  EXPECT_EQ(before, snapshot());
}

TEST_F(SeriesBinaryTest, StatsLinesGiveTheTrueExtremesThenTheSeries) {
  put("every.raw", slice_file(every_sample()));
  put("high.raw", slice_file(constant_samples(20000)));
  put("low.raw", slice_file(constant_samples(-20000)));
  put("zero.raw", slice_file(constant_samples(0)));
  put("ramp.raw",
      slice_file(slice_samples([](int r, int c) { return -1024 + (256 * r + c) % 4096; })));
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status = 0;
    std::string err = "";
  };
  const std::vector<Case> cases = {
      {{"-s", "high.raw", "low.raw", "zero.raw"},
       "high.raw\t20000\t20000\t255\t255\n"
       "low.raw\t-20000\t-20000\t255\t255\n"
       "zero.raw\t0\t0\t0\t0\n"
       "\t-20000\t20000\t0\t255\n"},
      {{"--stats", "--centre=1023", "--width=4094", "ramp.raw", "zero.raw"},
       "ramp.raw\t-1024\t3071\t0\t255\n"
       "zero.raw\t0\t0\t63\t63\n"
       "\t-1024\t3071\t0\t255\n"},
      {{"-s", "-l-16000", "-u0", "every.raw"},
       "every.raw\t-32768\t32767\t0\t255\n"
       "\t-32768\t32767\t0\t255\n"},
      {{"-s", "-l", "5", "-u", "10", "zero.raw"},
       "zero.raw\t0\t0\t0\t0\n"
       "\t0\t0\t0\t0\n",
       0,
       "denwin-series: warning: the window's width 5 is below 255: not every grey level is "
       "reached\n"},
      // No file converted: no series line either.
      {{"-s", "missing.raw"}, "", 1,
       "denwin-series: missing.raw: cannot open: No such file or directory\n"},
      {{"high.raw", "low.raw"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = run(c.args);
    EXPECT_EQ(c.out, result.out);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.err, result.err);
  }
}

TEST_F(SeriesBinaryTest, TheContrastWarningComesOncePerRun) {
  put("a.raw", slice_file(every_sample()));
  put("b.raw", slice_file(every_sample()));
  const RunResult result = run({"-l0", "-u80", "a.raw", "b.raw"});
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(
      "denwin-series: warning: the window's width 80 is below 255: not every grey level is "
      "reached\n",
      result.err);
  EXPECT_EQ(model_targa(every_sample(), 0, 80), get("a.tga"));
  EXPECT_EQ(model_targa(every_sample(), 0, 80), get("b.tga"));
  const RunResult full = run({"-l0", "-u255", "a.raw"});
  EXPECT_EQ(0, full.status);
  EXPECT_EQ("", full.err);
  EXPECT_EQ(model_targa(every_sample(), 0, 255), get("a.tga"));
}

TEST_F(SeriesBinaryTest, OutputIsTheSameWhateverTheThreads) {
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "s" + std::to_string(i) + ".raw";
    names.push_back(name);
    if (i % 13 == 5) continue;  // missing
    Bytes bytes = slice_file(slice_samples([i](int r, int c) { return (r * 256 + c) * (i + 1); }));
    if (i % 7 == 3) bytes.resize(100 * i);
    put(name, bytes);
  }
  make_folder("out");
  const std::vector<std::string> args = concat({"-s", "-o", "out", "-l-3000", "-u3000"}, names);
  const RunResult one = run(concat({"-j", "1"}, args));
  const auto images = snapshot("out");
  EXPECT_EQ(60u - 5u, images.size());
  for (const char* jobs : {"8", "3", "60"}) {
    SCOPED_TRACE(jobs);
    const RunResult many = run(concat({"-j", jobs}, args));
    EXPECT_EQ(1, many.status);
    EXPECT_EQ(one.status, many.status);
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.err, many.err);
    EXPECT_EQ(images, snapshot("out"));
  }
  EXPECT_NE(std::string::npos, one.err.find("s5.raw: cannot open"));
  EXPECT_NE(std::string::npos, one.err.find("s3.raw: warning: 300 bytes"));
}

TEST_F(SeriesBinaryTest, UnwritableStandardOutputFailsTheRun) {
  put("a.raw", slice_file(every_sample()));
  ASSERT_EQ(0, symlink("/dev/full", dir.file("full").c_str()));
  RunOptions to_full;
  to_full.stdout_path = "full";
  const RunResult result = run({"-s", "a.raw"}, to_full);
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("denwin-series: standard output: cannot write: No space left on device\n", result.err);
  EXPECT_EQ(0, run({"a.raw"}, to_full).status) << "nothing to print";
}

// How the system answers write(2) on a range of descriptors, set by a
// seccomp filter in the child, which the program inherits: with `big_errno`
// for a write of at least `big` bytes, with `other_errno` for a shorter
// one; 0 makes the call return 0, a write that takes nothing, and kDone
// lets it be done.  The runtime of a sanitizer or memory checker writes a
// few bytes at a time to descriptors of its own.
constexpr unsigned kDone = ~0u;
struct WriteAnswer {
  unsigned lowest_fd, highest_fd;
  unsigned big;
  unsigned big_errno, other_errno;
};

// False where the filter cannot be set: another processor, or a system
// without seccomp.  Safe in a child just forked.
bool answer_writes(const WriteAnswer& answer) {
#if defined(__x86_64__)
  const auto load = [](std::uint32_t offset) {
    return sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset);
  };
  const std::uint32_t allow = SECCOMP_RET_ALLOW;
  sock_filter program[] = {
      load(offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 9),
      load(offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 7),
      load(offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, answer.lowest_fd, 0, 5),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, answer.highest_fd, 4, 0),
      load(offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, answer.big, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | answer.big_errno),
      BPF_STMT(BPF_RET | BPF_K,
               answer.other_errno == kDone ? allow : SECCOMP_RET_ERRNO | answer.other_errno),
      BPF_STMT(BPF_RET | BPF_K, allow),
  };
  return set_seccomp_filter(program,
                            static_cast<unsigned short>(sizeof program / sizeof program[0]));
#else
  (void)answer;
  return false;
#endif
}

// Whether answer_writes() works here, tried in a child of its own.
bool can_answer_writes() {
  return holds_in_child([] { return answer_writes({1000, 1000, 1, 0, 0}); });
}

// A write that takes nothing, without a reason from the system, fails the
// image with a reason that says so.
TEST_F(SeriesBinaryTest, AWriteThatTakesNothingIsAnInputOutputError) {
  if (testing_windows_build()) GTEST_SKIP() << "no seccomp filters for a Windows program";
  if (!can_answer_writes()) GTEST_SKIP() << "cannot set a seccomp filter here (x86_64 Linux only)";
  put("a.raw", slice_file(every_sample()));
  put("b.raw", slice_file(every_sample()));
  RunOptions options;
  // The images' writes, of 32 KiB, take nothing; the standard streams write.
  options.in_child = [] {
    if (!answer_writes({3, 255, 4096, 0, kDone})) fail_in_child("seccomp");
  };
  const RunResult result = run({"-j2", "a.raw", "b.raw"}, options);
  EXPECT_EQ(1, result.status);
  EXPECT_EQ(
      "denwin-series: a.raw: cannot write a.tga: Input/output error\n"
      "denwin-series: b.raw: cannot write b.tga: Input/output error\n",
      result.err);
  EXPECT_EQ((std::vector<std::string>{"a.raw", "b.raw"}), dir.names());
}

// Standard output fails first for one reason and then for another: the
// message gives the first.
TEST_F(SeriesBinaryTest, AFailedStandardOutputGivesItsFirstReason) {
  if (testing_windows_build()) GTEST_SKIP() << "no seccomp filters for a Windows program";
  if (!can_answer_writes()) GTEST_SKIP() << "cannot set a seccomp filter here (x86_64 Linux only)";
  put("s.raw", slice_file(every_sample()));
  make_folder("in");
  // -s lines of more than one buffer of standard output, 4096 bytes.
  const std::vector<std::string> names = linked_copies(dir, "s.raw", "in/", 300);
  RunOptions options;
  // A whole buffer fails for want of space, the rest at the end for size.
  options.in_child = [] {
    if (!answer_writes({1, 1, 4096, ENOSPC, EFBIG})) fail_in_child("seccomp");
  };
  const RunResult result = run(concat({"-s"}, names), options);
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("denwin-series: standard output: cannot write: No space left on device\n",
            result.err);
}

// Started with standard output and error closed, the run opens its files
// on their numbers; what it prints must fail there, not go into an image.
TEST_F(SeriesBinaryTest, ClosedStandardStreamsNeverReachAnImage) {
  if (testing_windows_build()) GTEST_SKIP() << "the C runtime keeps the numbers of its streams";
  if (testing_under_memory_checker())
    GTEST_SKIP() << "a memory checker takes over what is opened on descriptor 2";
  const Bytes input(512 + 1000, 0x11);  // each file gets a size warning
  const Bytes image = model_targa(samples_read_from(input, 1), 0, 255);
  put("short.raw", input);
  make_folder("in");
  const std::vector<std::string> names = linked_copies(dir, "short.raw", "in/s", 200);
  RunOptions closed;
  closed.closed_streams = true;
  struct Case {
    std::vector<std::string> options;
    int status;  // -s lines cannot be printed
  };
  for (const Case& c : {Case{{"-j1"}, 0}, Case{{"-j4"}, 0}, Case{{"-j1", "-s"}, 1},
                        Case{{"-j4", "-s"}, 1}}) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    EXPECT_EQ(c.status, run(concat(c.options, names), closed).status);
    int wrong = 0;
    for (const std::string& name : names)
      wrong += get(name.substr(0, name.size() - 4) + ".tga") != image;
    EXPECT_EQ(0, wrong) << "images with messages in them";
  }
}

// Opens `name` for writing, waiting until the run opens it for reading.
int open_fifo_writer(const std::string& name) {
  const int fd = open(name.c_str(), O_WRONLY);
  if (fd < 0) ADD_FAILURE() << "cannot open " << name;
  return fd;
}

void write_all_to(int fd, const Bytes& bytes) {
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
}

// Writes the last of what `run` reads from the FIFO `fd`, closes it and
// waits for the run to end.
RunResult end_fifo(Process& run, int fd, const Bytes& bytes) {
  write_all_to(fd, bytes);
  close(fd);
  return run.wait();
}

TEST_F(SeriesBinaryTest, APipeHasItsHeaderReadAndDropped) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows has no FIFOs in its file system";
  ASSERT_EQ(0, mkfifo(dir.file("pipe.raw").c_str(), 0644));
  SeriesProcess run(dir.path(), {"-h", "3", "-s", "pipe.raw"});
  const int fd = open_fifo_writer(dir.file("pipe.raw"));
  const RunResult result = end_fifo(run, fd, slice_file(every_sample(), 3));
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("", result.err) << "no size for a pipe";
  EXPECT_EQ("pipe.raw\t-32768\t32767\t0\t255\n\t-32768\t32767\t0\t255\n", result.out);
  EXPECT_EQ(model_targa(every_sample(), 0, 255), get("pipe.tga"));
}

// --update skips an input whose images all exist and are newer than it,
// by their modification times, set here; it prints no -s line for it and
// counts it at the end.  An image as old as its input, or one missing of
// several, has its input converted.
TEST_F(SeriesBinaryTest, UpdateSkipsInputsWhoseImagesAreNewer) {
  const Bytes input = slice_file(every_sample());
  const Bytes image = model_targa(every_sample(), 0, 255);
  const auto set_time = [&](const std::string& name, long seconds, long nanos = 0) {
    const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0)) << name;
  };
  const std::string line = "\t-32768\t32767\t0\t255\n";
  struct Case {
    std::vector<std::string> args;
    // Each input's time, then each of its images' (0: no image).
    std::vector<std::pair<std::string, long>> times;
    std::vector<std::string> converted;  // the images written anew
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"--update", "-s", "a.raw", "b.raw", "c.raw"},
       {{"a.raw", 1000}, {"a.tga", 2000}, {"b.raw", 1000}, {"b.tga", 1001}, {"c.raw", 5},
        {"c.tga", 6}},
       {},
       "",
       "denwin-series: --update: 3 of 3 files skipped, their images newer than they are\n"},
      {{"--update", "-s", "a.raw", "b.raw", "c.raw"},
       {{"a.raw", 1000}, {"a.tga", 2000}, {"b.raw", 3000}, {"b.tga", 2000}, {"c.raw", 5},
        {"c.tga", 6}},
       {"b.tga"},
       "b.raw" + line + line,
       "denwin-series: --update: 2 of 3 files skipped, their images newer than they are\n"},
      // As old is not newer; nor is a missing image.
      {{"--update", "a.raw", "b.raw", "c.raw"},
       {{"a.raw", 1000}, {"a.tga", 1000}, {"b.raw", 1000}, {"b.tga", 0}, {"c.raw", 5},
        {"c.tga", 6}},
       {"a.tga", "b.tga"},
       "",
       "denwin-series: --update: 1 of 3 files skipped, their images newer than they are\n"},
      {{"--update", "-q", "a.raw", "b.raw"},
       {{"a.raw", 1000}, {"a.tga", 2000}, {"b.raw", 1000}, {"b.tga", 999}},
       {"b.tga"},
       "",
       ""},
      {{"a.raw", "b.raw"},
       {{"a.raw", 1000}, {"a.tga", 2000}, {"b.raw", 1000}, {"b.tga", 2000}},
       {"a.tga", "b.tga"},
       "",
       ""},
      // d.raw is a data set, whose image keeps the name's .raw.
      {{"--update", "a.raw", "d.raw"},
       {{"a.raw", 1000}, {"a.tga", 2000}, {"d.raw", 1000}, {"d.raw.tga", 2000}},
       {},
       "",
       "denwin-series: --update: 2 of 2 files skipped, their images newer than they are\n"},
      // Of two images, one missing: converted; both newer: skipped.
      {{"--update", "--window=bone", "--window=lung", "a.raw", "b.raw"},
       {{"a.raw", 1000}, {"a.bone.tga", 2000}, {"a.lung.tga", 0}, {"b.raw", 1000},
        {"b.bone.tga", 2000}, {"b.lung.tga", 2000}},
       {"a.bone.tga", "a.lung.tga"},
       "",
       "denwin-series: --update: 1 of 2 files skipped, their images newer than they are\n"},
  };
  Bytes data_set(132, 0);
  std::copy_n("DICM", 4, data_set.begin() + 128);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    for (const std::string& name : names_in(dir.path())) unlink(dir.file(name).c_str());
    std::vector<std::string> images;
    for (const auto& [name, seconds] : c.times) {
      const bool is_input = name.size() > 4 && name.substr(name.size() - 4) == ".raw";
      if (!is_input) images.push_back(name);
      if (seconds == 0) continue;
      put(name, !is_input ? kEarlierImage : name == "d.raw" ? data_set : input);
      set_time(name, seconds);
    }
    const RunResult result = run(c.args);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(c.out, result.out);
    EXPECT_EQ(c.err, result.err);
    for (const std::string& name : images) {
      const bool anew = std::find(c.converted.begin(), c.converted.end(), name) != c.converted.end();
      const auto bytes = get(name);
      ASSERT_TRUE(bytes) << name;
      if (name.find(".bone.") == std::string::npos && name.find(".lung.") == std::string::npos)
        EXPECT_EQ(anew ? image : kEarlierImage, *bytes) << name;
      else
        EXPECT_EQ(anew, *bytes != kEarlierImage) << name;
    }
  }
  // A time within the same second still counts: nanoseconds apart.
  put("a.tga", kEarlierImage);
  put("b.tga", kEarlierImage);
  set_time("a.raw", 1000, 500);
  set_time("a.tga", 1000, 400);
  set_time("b.raw", 1000, 400);
  set_time("b.tga", 1000, 500);
  const RunResult close = run({"--update", "a.raw", "b.raw"});
  EXPECT_EQ("denwin-series: --update: 1 of 2 files skipped, their images newer than they are\n",
            close.err);
  EXPECT_EQ(image, get("a.tga"));
  EXPECT_EQ(kEarlierImage, get("b.tga"));
}

// Under --strict each file that would be warned about fails, saying the
// same without "warning:", and writes no image; the others convert.
TEST_F(SeriesBinaryTest, StrictFailsEachFileWhoseSizeDoesNotFit) {
  const std::vector<SizeWarningCase> cases = size_warnings();
  for (const SizeWarningRun& run_of : size_warning_runs(cases)) {
    SCOPED_TRACE(testing::Message() << "-h " << run_of.header_blocks << " --size " << run_of.width
                                    << "x" << run_of.height);
    std::vector<std::string> args = concat({"--strict"}, run_of.options());
    std::string errors;
    std::vector<std::pair<std::string, bool>> written;  // each image, and whether it is there
    for (const std::size_t i : run_of.rows) {
      const std::string name = "size" + std::to_string(i) + ".raw";
      put(name, Bytes(static_cast<std::size_t>(cases[i].size), 0x11));
      args.push_back(name);
      const std::string& warning = cases[i].warning;
      if (!warning.empty())
        errors += "denwin-series: " + name + ": " + warning.substr(std::string("warning: ").size()) +
                  "\n";
      written.emplace_back("size" + std::to_string(i) + ".tga", warning.empty());
    }
    const RunResult result = run(args);
    EXPECT_EQ(errors.empty() ? 0 : 1, result.status);
    EXPECT_EQ(errors, result.err);
    for (const auto& [image, there] : written) {
      EXPECT_EQ(there, get(image).has_value()) << image;
      unlink(dir.file(image).c_str());
    }
  }
  // A pipe has no size to check: it converts.
  if (testing_windows_build()) return;  // no FIFOs in its file system
  ASSERT_EQ(0, mkfifo(dir.file("pipe.raw").c_str(), 0644));
  SeriesProcess piped(dir.path(), {"--strict", "pipe.raw"});
  const int fd = open_fifo_writer(dir.file("pipe.raw"));
  const RunResult result = end_fifo(piped, fd, slice_file(constant_samples(7)));
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(model_targa(constant_samples(7), 0, 255), get("pipe.tga"));
}

// The bytes of a slice file's header and its first ten rows.
constexpr long kFirstRows = 512 + 10 * 512;

// Waits until `ready` holds, for a few seconds at most.
template <typename F>
bool eventually(F ready) {
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Writes the header and the first ten rows of the slice file `input` into
// the FIFO `fd` and waits until the run has read them all: the image of
// the pipe is then under way in its temporary.
bool feed_first_rows(int fd, const Bytes& input) {
  write_all_to(fd, Bytes(input.begin(), input.begin() + kFirstRows));
  return eventually([&] {
    int unread = -1;
    return ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
  });
}

// The images' folder removed while a file is converted into its temporary
// there: the file fails with the system's reason, not as a folder that
// cannot take files without names.
TEST_F(SeriesBinaryTest, AFolderRemovedMidRunGivesTheSystemsReason) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows has no FIFOs in its file system";
  make_folder("out");
  ASSERT_EQ(0, mkfifo(dir.file("b.raw").c_str(), 0644));
  const Bytes input = slice_file(every_sample());
  SeriesProcess run(dir.path(), {"-o", "out", "b.raw"});
  const int fd = open_fifo_writer(dir.file("b.raw"));
  EXPECT_TRUE(feed_first_rows(fd, input)) << "the pipe was not read";
  // The run holds its temporary in the folder open.
  char real[PATH_MAX];
  ASSERT_NE(nullptr, realpath(dir.file("out").c_str(), real));
  const std::string out = std::string(real) + "/";
  EXPECT_TRUE(eventually([&] {
    for (const OpenFile& held : files_open_in(run.pid()))
      if (held.file.rfind(out, 0) == 0) return true;
    return false;
  })) << "no temporary was opened";
  // The temporary has no name where the system has such files: the folder
  // is empty.
  if (rmdir(dir.file("out").c_str()) != 0) {
    const int reason = errno;
    close(fd);
    run.wait();
    GTEST_SKIP() << "the folder cannot be removed (" << std::strerror(reason)
                 << "): its temporary has a name here";
  }
  write_all_to(fd, Bytes(input.begin() + kFirstRows, input.end()));
  close(fd);
  const RunResult result = run.wait();
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("denwin-series: b.raw: cannot write out/b.tga: " + std::string(std::strerror(ENOENT)) + "\n",
            result.err);
  EXPECT_EQ((std::vector<std::string>{"b.raw"}), dir.names());
}

// An input that was a regular file when the plan looked, replaced by a
// FIFO before its job opens it (as whoever may write its folder can): its
// file fails at once, saying why, instead of holding the run up for as
// long as a writer keeps the FIFO open without writing to it.
TEST_F(SeriesBinaryTest, AnInputSwappedForAFifoFailsInsteadOfWaiting) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows has no FIFOs in its file system";
  const Bytes input = slice_file(every_sample());
  ASSERT_EQ(0, mkfifo(dir.file("first.raw").c_str(), 0644));
  put("second.raw", input);
  SeriesProcess run(dir.path(), {"-j1", "first.raw", "second.raw"});
  // The first job opens its FIFO after the plan has looked at both.
  const int first = open_fifo_writer(dir.file("first.raw"));
  ASSERT_EQ(0, unlink(dir.file("second.raw").c_str()));
  ASSERT_EQ(0, mkfifo(dir.file("second.raw").c_str(), 0644));
  // Both ends held here: a writer that writes nothing.
  const int held = open(dir.file("second.raw").c_str(), O_RDWR);
  ASSERT_LE(0, held);
  write_all_to(first, input);
  close(first);
  const bool ended = eventually([&] { return !still_running(run.pid()); });
  if (!ended) run.send(SIGTERM);
  const RunResult result = run.wait();
  close(held);
  EXPECT_TRUE(ended) << "the run waited on the FIFO";
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("denwin-series: second.raw: cannot read: " + std::string(std::strerror(EAGAIN)) + "\n",
            result.err);
  EXPECT_EQ(model_targa(every_sample(), 0, 255), get("first.tga"));
}

TEST_F(SeriesBinaryTest, ASignalMidSeriesLeavesNoTemporaryAndEarlierImages) {
  if (const std::string why = why_no_signal_stops(); !why.empty()) GTEST_SKIP() << why;
  const Bytes input = slice_file(every_sample());
  const Bytes image = model_targa(every_sample(), 0, 255);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    for (const char* jobs : {"-j1", "-j4"}) {
      SCOPED_TRACE(std::string(jobs) + " signal " + std::to_string(signal_number));
      TempDir folder;
      const auto path = [&](const std::string& name) { return folder.file(name); };
      write_file(path("a.raw"), input);
      write_file(path("b.raw"), input);
      write_file(path("d.raw"), input);
      write_file(path("c.tga"), kEarlierImage);
      write_file(path("d.tga"), kEarlierImage);
      ASSERT_EQ(0, mkfifo(path("c.raw").c_str(), 0644));

      SeriesProcess run(folder.path(), {jobs, "-s", "a.raw", "b.raw", "c.raw", "d.raw"});
      const int fd = open_fifo_writer(path("c.raw"));
      EXPECT_TRUE(feed_first_rows(fd, input)) << "the pipe was not read";
      // With several threads the pipe may be opened before the files
      // before it are done.
      EXPECT_TRUE(eventually([&] { return read_file(path("b.tga")) && read_file(path("a.tga")); }));
      // Every thread waiting, the printer too: it waits for the pipe's
      // image, so it has printed the two before it.
      EXPECT_TRUE(settled(run.pid()));
      run.send(signal_number);
      const RunResult result = run.wait();
      close(fd);

      EXPECT_EQ(128 + signal_number, result.status);
      EXPECT_EQ("a.raw\t-32768\t32767\t0\t255\nb.raw\t-32768\t32767\t0\t255\n", result.out);
      EXPECT_EQ(image, read_file(path("a.tga")));
      EXPECT_EQ(image, read_file(path("b.tga")));
      EXPECT_EQ(kEarlierImage, read_file(path("c.tga")));
      // With several threads d.raw may have been converted while the pipe
      // waited; either way its image is whole.
      const auto d = read_file(path("d.tga"));
      if (std::string(jobs) == "-j1")
        EXPECT_EQ(kEarlierImage, d);
      else
        EXPECT_TRUE(d == kEarlierImage || d == image);
      // The files whose images are in place, and the rest.
      const bool d_done = d == image;
      EXPECT_EQ("denwin-series: stopped: " + std::to_string(d_done ? 3 : 2) +
                    " files finished, 0 failed, " + std::to_string(d_done ? 1 : 2) +
                    " not started or cut short\n",
                result.err);
      EXPECT_EQ((std::vector<std::string>{"a.raw", "a.tga", "b.raw", "b.tga", "c.raw", "c.tga",
                                          "d.raw", "d.tga"}),
                folder.names());
    }
  }
}

// After a stop, the line of counts: a file that failed on its own is
// failed, not finished; the pipe cut short and the file after it are not.
TEST_F(SeriesBinaryTest, AStopCountsTheFilesFinishedFailedAndNotStarted) {
  if (const std::string why = why_no_signal_stops(); !why.empty()) GTEST_SKIP() << why;
  const Bytes input = slice_file(every_sample());
  put("a.raw", input);
  put("b.raw", input);
  put("d.raw", input);
  ASSERT_EQ(0, mkfifo(dir.file("c.raw").c_str(), 0644));
  SeriesProcess run(dir.path(), {"-j1", "a.raw", "missing.raw", "b.raw", "c.raw", "d.raw"});
  const int fd = open_fifo_writer(dir.file("c.raw"));
  write_all_to(fd, Bytes(input.begin(), input.begin() + kFirstRows));
  EXPECT_TRUE(eventually([&] { return get("a.tga") && get("b.tga"); }));
  // The failed file is said in its turn, between the two.
  EXPECT_TRUE(run.await_output([](const RunResult& so_far) {
    return so_far.err.find("missing.raw: cannot open") != std::string::npos;
  })) << "missing.raw's failure was not said";
  run.send(SIGTERM);
  const RunResult result = run.wait();
  close(fd);
  EXPECT_EQ(128 + SIGTERM, result.status);
  EXPECT_EQ("denwin-series: missing.raw: cannot open: No such file or directory\n"
            "denwin-series: stopped: 2 files finished, 1 failed, 2 not started or cut short\n",
            result.err);
  EXPECT_EQ((std::vector<std::string>{"a.raw", "a.tga", "b.raw", "b.tga", "c.raw", "d.raw"}),
            dir.names());
}

// A signal ends the run even while it waits to print: standard output or
// error is a pipe that nobody reads, and is full.
TEST_F(SeriesBinaryTest, ASignalEndsARunBlockedOnItsOutput) {
  if (const std::string why = why_no_signal_stops(); !why.empty()) GTEST_SKIP() << why;
  put("exact.raw", slice_file(constant_samples(5)));
  put("short.raw", Bytes(512 + 1000, 0x11));  // a size warning each
  make_folder("out");
  struct Case {
    const char* input;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"exact.raw", {"-s"}},  // the -s lines fill standard output
      {"short.raw", {}},      // the warnings fill standard error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir in;
    std::vector<std::string> names;
    // Lines long enough that a few hundred fill a pipe, and more files
    // than the threads may run ahead (2 x 128).
    for (int i = 0; i < 1000; ++i) {
      names.push_back(in.file(std::to_string(i) + std::string(200, 'x') + ".raw"));
      ASSERT_EQ(0, link(dir.file(c.input).c_str(), names.back().c_str()));
    }
    for (const std::string& name : names_in(dir.file("out"))) remove(dir.file("out/" + name).c_str());
    const auto images = [&] { return names_in(dir.file("out")).size(); };
    SeriesProcess run(dir.path(), concat(concat({"-j2", "-o", "out"}, c.options), names));
    // The threads stop a few files ahead of the one that cannot be printed.
    EXPECT_TRUE(settled(run.pid())) << "the run never waited";
    EXPECT_GT(images(), 0u);
    EXPECT_LT(images(), names.size()) << "the output was not held up";
    run.send(SIGTERM);
    EXPECT_TRUE(eventually([&] { return !run.running(); })) << "still running after SIGTERM";
    EXPECT_EQ(128 + SIGTERM, run.wait().status);
    EXPECT_EQ(std::vector<std::string>{}, temporaries("out"));
  }
}

// A stop signal while the names or the windows are still being read (a
// FIFO that nobody opens, or one whose writer holds it open and writes no
// more) ends the run by that signal, with no message, as it does later.
TEST_F(SeriesBinaryTest, ASignalEndsARunWaitingForItsNamesOrWindows) {
  if (const std::string why = why_no_signal_stops(); !why.empty()) GTEST_SKIP() << why;
  put("x.raw", slice_file(constant_samples(5)));
  ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0600));
  const std::vector<std::vector<std::string>> cases = {
      {"--files-from=fifo"},
      {"--window-file=fifo", "x.raw"},
      {"--window-file=fifo", "--list-windows"},
  };
  for (const bool writer_holds_it : {false, true}) {
    for (const std::vector<std::string>& args : cases) {
      SCOPED_TRACE(testing::Message() << args[0] << (writer_holds_it ? ", written in part" : ""));
      SeriesProcess run(dir.path(), args);
      int writer = -1;
      if (writer_holds_it) {
        writer = open(dir.file("fifo").c_str(), O_WRONLY);  // waits for the program's open
        ASSERT_LE(0, writer);
        ASSERT_EQ(3, write(writer, "x.r", 3));
      }
      if (writer_holds_it) {
        // The signal comes as soon as the run has taken the bytes: before
        // its next read or in it, the run ends.
        int unread = 3;
        while (unread > 0 && ioctl(writer, FIONREAD, &unread) == 0) usleep(100);
        ASSERT_EQ(0, unread);
      } else {
        // Nothing but its threads' state shows a run asleep in the open of
        // a FIFO without a writer: a writer's open would end that wait.
        EXPECT_TRUE(settled(run.pid())) << "the run never waited";
      }
      run.send(SIGTERM);
      const RunResult result = run.wait();
      if (writer >= 0) close(writer);
      EXPECT_EQ(128 + SIGTERM, result.status);
      EXPECT_EQ("", result.err);
      EXPECT_EQ("", result.out);
    }
  }
  EXPECT_EQ((std::vector<std::string>{"fifo", "x.raw"}), names_in(dir.path()));
}

// A list read from a pipe that another reader shares: whichever of the
// two takes the byte written, the run ends on a stop at once, even asleep
// in a read whose bytes the other took.
TEST_F(SeriesBinaryTest, ASignalEndsARunWhoseListPipeAnotherReaderShares) {
  if (const std::string why = why_no_signal_stops(); !why.empty()) GTEST_SKIP() << why;
  for (int attempt = 0; attempt < 8; ++attempt) {
    SCOPED_TRACE(testing::Message() << "attempt " << attempt);
    ASSERT_EQ(0, mkfifo(dir.file("list").c_str(), 0600));
    SeriesProcess run(dir.path(), {"--files-from=list"});
    const int writer = open(dir.file("list").c_str(), O_WRONLY);  // waits for the run's open
    ASSERT_LE(0, writer);
    const pid_t other = fork();
    ASSERT_LE(0, other);
    if (other == 0) {
      const int reader = open(dir.file("list").c_str(), O_RDONLY);
      char byte;
      if (reader >= 0 && read(reader, &byte, 1) >= 0) pause();
      _exit(0);
    }
    usleep(20000);  // the other reader in its read too
    ASSERT_EQ(1, write(writer, "x", 1));
    int unread = 1;
    while (unread > 0 && ioctl(writer, FIONREAD, &unread) == 0) usleep(100);
    usleep(20000);  // the one without the byte back asleep in its read
    run.send(SIGTERM);
    bool ended = false;
    for (int look = 0; look < 300 && !ended; ++look) {
      ended = !run.running();
      if (!ended) usleep(10000);
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    close(writer);
    EXPECT_TRUE(ended) << "the run did not end within 3 s of the stop";
    const RunResult result = run.wait();
    EXPECT_EQ(128 + SIGTERM, result.status);
    ASSERT_EQ(0, unlink(dir.file("list").c_str()));
  }
}

// An output folder where no image can be written (no write or search
// permission) is refused once, before anything is read, as a user meets
// it: the superuser runs the program as nobody, from a copy in the test's
// folder.  A folder that may be written but not listed takes images.
TEST_F(SeriesBinaryTest, AnOutputFolderThatCannotTakeImagesIsRefusedOnce) {
  if (testing_windows_build()) GTEST_SKIP() << "no permission bits that refuse a folder";
  const bool as_nobody = geteuid() == 0;
  std::string program = series_program_under_test();
  if (as_nobody) {
    std::string reason;
    program = copy_for_user(series_program_under_test(), dir.path(), 65534, reason);
    if (program.empty()) GTEST_SKIP() << reason;
  }
  RunOptions as_user;
  if (as_nobody) as_user.in_child = [] { become_user_in_child(65534, 65534); };
  const Bytes input = slice_file(every_sample());
  for (const std::string name : {"a.raw", "b.raw", "c.raw"}) put(name, input);
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  struct Case {
    unsigned mode;
    std::string err;  // "" for images written
  };
  const std::vector<Case> cases = {
      {0555, "denwin-series: out: cannot take images: Permission denied\n"},
      {0444, "denwin-series: out: cannot take images: Permission denied\n"},
      {0311, ""},
      {0755, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    ASSERT_EQ(0, mkdir(dir.file("out").c_str(), 0755));
    if (as_nobody) {
      ASSERT_EQ(0, chown(dir.file("out").c_str(), 65534, 65534));
    }
    ASSERT_EQ(0, chmod(dir.file("out").c_str(), c.mode));
    const RunResult result =
        run_program(program.c_str(), dir.path(), {"-o", "out", "a.raw", "b.raw", "c.raw"}, as_user);
    EXPECT_EQ(c.err.empty() ? 0 : 2, result.status);
    EXPECT_EQ(c.err, result.err);
    ASSERT_EQ(0, chmod(dir.file("out").c_str(), 0755));
    const std::vector<std::string> images =
        c.err.empty() ? std::vector<std::string>{"a.tga", "b.tga", "c.tga"}
                      : std::vector<std::string>{};
    EXPECT_EQ(images, names_in(dir.file("out")));
    for (const std::string& image : names_in(dir.file("out")))
      ASSERT_EQ(0, unlink(dir.file("out/" + image).c_str()));
    ASSERT_EQ(0, rmdir(dir.file("out").c_str()));
  }
}

// The system may refuse threads: the run converts with those it got, or
// with none but its own.
TEST_F(SeriesBinaryTest, ThreadsTheSystemRefusesAreDoneWithout) {
  if (testing_windows_build()) GTEST_SKIP() << "no limit on threads to set";
  if (testing_under_memory_checker())
    GTEST_SKIP() << "a memory checker needs threads of its own";
  // The limit binds an ordinary user only: the superuser runs the program
  // as a user of its own, from a copy in the test's folder.  The limit
  // counts every process of that user on the machine, so it is one that no
  // other test runs as, whatever runs beside this one.
  const bool as_nobody = geteuid() == 0;
  constexpr uid_t kLimitedUser = 65529;
  std::string program = series_program_under_test();
  if (as_nobody) {
    std::string reason;
    program = copy_for_user(series_program_under_test(), dir.path(), kLimitedUser, reason);
    if (program.empty()) GTEST_SKIP() << reason;
  }
  // The program's run under a limit of `tasks` processes and threads.
  const auto run_limited = [&](const std::vector<std::string>& args, rlim_t tasks) {
    RunOptions limited;
    // A leak checker built into the program needs a thread of its own at
    // exit, which the limit refuses: under one, leaks are not looked for.
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    const std::string no_leaks = std::string(asan_options ? asan_options : "") + ":detect_leaks=0";
    limited.environment = {"ASAN_OPTIONS=" + no_leaks};
    limited.in_child = [as_nobody, tasks] {
      if (as_nobody) become_user_in_child(kLimitedUser, kLimitedUser);
      const rlimit limit{tasks, tasks};
      if (setrlimit(RLIMIT_NPROC, &limit) != 0) fail_in_child("setrlimit RLIMIT_NPROC");
    };
    return run_program(program.c_str(), dir.path(), args, limited);
  };
  // An emulator that runs the program (DENWIN_TEST_WRAPPER) may take
  // threads of its own: as many as it needs to print the version.
  rlim_t own = 0;
  try {
    while (own < 8 && run_limited({"--version"}, 1 + own).status != 0) ++own;
  } catch (const std::exception& e) {
    GTEST_SKIP() << "the program cannot be started " << (as_nobody ? "as uid 65529 " : "")
                 << "here: " << e.what();
  }
  if (own == 8) GTEST_SKIP() << "the program does not start under a limit of 8 tasks here";

  const Bytes input = slice_file(every_sample());
  const Bytes image = model_targa(every_sample(), 0, 255);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back("s" + std::to_string(i) + ".raw");
    put(names.back(), input);
  }
  std::string expected_out;
  for (const std::string& name : names) expected_out += name + "\t-32768\t32767\t0\t255\n";
  expected_out += "\t-32768\t32767\t0\t255\n";
  // The program's own thread, and then one or none more.
  for (const rlim_t tasks : {2, 1}) {
    SCOPED_TRACE(tasks);
    for (const std::string& name : dir.names())
      if (name.find(".tga") != std::string::npos) remove(dir.file(name).c_str());
    const RunResult result = run_limited(concat({"-j8", "-s"}, names), tasks + own);
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);
    EXPECT_EQ(expected_out, result.out);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      EXPECT_EQ(image, get(name.substr(0, name.size() - 4) + ".tga"));
    }
    EXPECT_EQ(std::vector<std::string>{}, temporaries());
  }
}

// A run under a limit on `resource`, `soft` and `hard`; `step`, the call
// that sets it, is the reason the run did not start when it cannot be set.
RunOptions resource_limited(int resource, const char* step, rlim_t soft, rlim_t hard) {
  RunOptions options;
  options.in_child = [resource, step, soft, hard] {
    const rlimit limit{soft, hard};
    if (setrlimit(resource, &limit) != 0) fail_in_child(step);
  };
  return options;
}

// A run under a limit on its open files, `soft` and `hard`.
RunOptions open_files_limited(rlim_t soft, rlim_t hard) {
  return resource_limited(RLIMIT_NOFILE, "setrlimit RLIMIT_NOFILE", soft, hard);
}

// Many threads under a low limit on open files: the run takes no more
// threads, and holds no more files, than the limit allows.
TEST_F(SeriesBinaryTest, ALowLimitOnOpenFilesFailsNoFile) {
  if (testing_windows_build()) GTEST_SKIP() << "no limit on open files to set";
  if (testing_under_memory_checker())
    GTEST_SKIP() << "a memory checker needs files of its own";
  put("slice.raw", slice_file(every_sample()));
  make_folder("out");
  const std::vector<std::string> names = linked_copies(dir, "slice.raw", "s", 300);
  for (const char* sync : {"--jobs=256", "--no-sync"}) {
    for (const rlim_t files : {24, 64, 256}) {
      SCOPED_TRACE(std::string(sync) + ", " + std::to_string(files) + " files");
      const RunOptions limited = open_files_limited(files, files);
      const RunResult result = run(concat({"-j256", sync, "-o", "out"}, names), limited);
      EXPECT_EQ(0, result.status);
      EXPECT_EQ("", result.err);
      EXPECT_EQ(names.size(), names_in(dir.file("out")).size());
    }
  }
}

// Slices each in a folder of its own, more folders than a low soft limit
// on open files, or nearly as many as the hard one: each folder is held
// open for the whole run, and the run takes room for them, as far as the
// hard limit allows, and counts them out of what its threads may hold.
TEST_F(SeriesBinaryTest, ManyFoldersUnderALowLimitOnOpenFilesFailNoFile) {
  if (testing_windows_build()) GTEST_SKIP() << "no limit on open files to set";
  if (testing_under_memory_checker())
    GTEST_SKIP() << "a memory checker needs files of its own";
  rlimit now{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &now));
  const rlim_t most = now.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(now.rlim_max, 4096);
  if (most < 512) GTEST_SKIP() << "a hard limit of " << most << " open files is too low for the test";
  constexpr int kFolders = 200;
  put("slice.raw", slice_file(every_sample()));
  // fN/s.raw, each image beside it; and fN.raw, each image in out/fN/.
  std::vector<std::string> beside, flat;
  for (int i = 0; i < kFolders; ++i) {
    const std::string folder = "f" + std::to_string(i);
    make_folder(folder);
    beside.push_back(folder + "/s.raw");
    flat.push_back(folder + ".raw");
    for (const std::string* name : {&beside.back(), &flat.back()})
      ASSERT_EQ(0, link(dir.file("slice.raw").c_str(), dir.file(*name).c_str()));
  }
  make_folder("out");
  struct Case {
    rlim_t soft, hard;
    std::vector<std::string> args;
    const std::vector<std::string>* inputs;
    std::string image;  // the image of input N, its N in place of the *
    std::string err;    // a refusal, which writes nothing
  };
  const auto refusal = [](int folders) {
    return "denwin-series: images would go into " + std::to_string(folders) +
           " folders, each held open for the run, and the process may hold only 128 files "
           "open: raise the limit (ulimit -n) or convert the folders in several runs\n";
  };
  const std::vector<Case> cases = {
      {64, most, {"-j256"}, &beside, "f*/s.tga", ""},
      {64, most, {"-j256", "-o", "out", "--name={base}/s.{ext}"}, &flat, "out/f*/s.tga", ""},
      {256, 256, {"-j256"}, &beside, "f*/s.tga", ""},
      {256, 256, {"-j256", "--no-sync"}, &beside, "f*/s.tga", ""},
      // Even the hard limit leaves too little room.
      {128, 128, {"-j256"}, &beside, "f*/s.tga", refusal(kFolders)},
      // out itself, and a subfolder in it for each input.
      {128, 128, {"-j256", "-o", "out", "--name={base}/s.{ext}"}, &flat, "out/f*/s.tga",
       refusal(kFolders + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.soft) + " of " + std::to_string(c.hard) + " files, " +
                 c.args.back());
    const RunOptions limited = open_files_limited(c.soft, c.hard);
    const RunResult result = run(concat(c.args, *c.inputs), limited);
    EXPECT_EQ(c.err.empty() ? 0 : 2, result.status);
    EXPECT_EQ(c.err, result.err.substr(0, 300));
    int written = 0;
    for (int i = 0; i < kFolders; ++i) {
      std::string image = c.image;
      image.replace(image.find('*'), 1, std::to_string(i));
      if (get(image)) ++written;
      unlink(dir.file(image).c_str());
    }
    EXPECT_EQ(c.err.empty() ? kFolders : 0, written);
  }
}

// Whether this test program is built with a sanitizer, whose runtime the
// program under test has too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Why a test that limits a run's memory is skipped here: Windows has no
// such limit, and an emulator, a memory checker or a sanitizer's runtime
// reserves memory of its own.  Empty where it runs.
std::string why_no_memory_limit() {
  if (testing_windows_build()) return "no limit on memory to set";
  if (std::getenv("DENWIN_TEST_WRAPPER") != nullptr)
    return "an emulator or a memory checker reserves memory of its own";
  if (kSanitized) return "a sanitizer's runtime reserves memory of its own";
  return "";
}

// A run whose address space is limited to `bytes`.
RunOptions memory_limited(rlim_t bytes) {
  return resource_limited(RLIMIT_AS, "setrlimit RLIMIT_AS", bytes, bytes);
}

// An image whose picture the system has no memory for fails its file,
// with the reason, and the run goes on: it does not abort.
TEST_F(SeriesBinaryTest, APictureWithoutMemoryFailsItsFile) {
  if (const std::string why = why_no_memory_limit(); !why.empty()) GTEST_SKIP() << why;
  make_folder("out");
  put("x.raw", Bytes(514, 0x01));
  const RunOptions limited = memory_limited(rlim_t{192} << 20);  // less than the picture's 256 MiB
  const RunResult result = run({"-j1", "--size=16384", "--format=pgm", "-o", "out", "x.raw"}, limited);
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos,
            result.err.find("denwin-series: x.raw: cannot write out/x.pgm: " +
                            std::string(std::strerror(ENOMEM)) + "\n"))
      << result.err;
  EXPECT_EQ(std::vector<std::string>{}, names_in(dir.file("out")));
}

// Under a limit on memory that leaves too little for the threads and
// buffers asked for, the run never aborts: it takes the workers the memory
// allows, a job without memory fails its file with the reason, and every
// image is either written whole or named as failed, with no temporary
// left.
TEST_F(SeriesBinaryTest, AMemoryLimitFailsFilesNotTheProcess) {
  if (const std::string why = why_no_memory_limit(); !why.empty()) GTEST_SKIP() << why;
  const auto phantom = read_file(std::string(DENWIN_EXAMPLES) + "/phantom.raw");
  ASSERT_TRUE(phantom);
  std::vector<std::string> windows;
  for (int centre = 1; centre <= 40; ++centre)
    windows.push_back("--window=" + std::to_string(centre) + ",300");
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back("s" + std::to_string(i) + ".raw");
    put(names.back(), *phantom);
  }
  make_folder("whole");
  ASSERT_EQ(0, run(concat(concat({"-o", "whole", "--no-sync"}, windows), {names.front()})).status);
  for (const rlim_t kib : {400000, 300000, 200000, 150000, 100000, 60000}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    TempDir out;
    const RunOptions limited = memory_limited(kib << 10);
    const RunResult result =
        run(concat(concat({"-j256", "--no-sync", "-o", out.path()}, windows), names), limited);
    EXPECT_TRUE(result.status == 0 || result.status == 1) << result.status << "\n" << result.err;
    int wrong = 0, failed = 0;
    for (const std::string& name : names) {
      const bool named = result.err.find("denwin-series: " + name + ": ") != std::string::npos;
      failed += named;
      for (int centre = 1; centre <= 40; ++centre) {
        const std::string leaf = "s0.c" + std::to_string(centre) + "w300.tga";
        const std::string image = name.substr(0, name.size() - 4) + ".c" + std::to_string(centre) + "w300.tga";
        const auto written = read_file(out.file(image));
        if (written ? *written != *get("whole/" + leaf) : !named) ++wrong;
      }
    }
    EXPECT_EQ(0, wrong) << "images neither whole nor named as failed\n" << result.err;
    EXPECT_EQ(result.status == 1, failed > 0 || !result.err.empty()) << result.err;
    for (const std::string& name : out.names()) EXPECT_NE('.', name[0]) << "a temporary: " << name;
  }
}

// A list of names or a shard's -s lines longer than the memory allows
// fail with the reason, as a list that cannot be read does: the run does
// not abort.  The devices never end: the list's names, cut at NUL bytes,
// and the -s lines, one line without a break, grow until memory runs out.
TEST_F(SeriesBinaryTest, ReadingMoreThanTheMemoryFailsTheRun) {
  if (const std::string why = why_no_memory_limit(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::string no_memory = std::strerror(ENOMEM);
  const std::vector<Case> cases = {
      {{"--files-from=/dev/urandom", "-0"}, 2, "/dev/urandom: cannot read: " + no_memory},
      {{"--merge-stats", "/dev/zero"}, 1, "/dev/zero: cannot read: " + no_memory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const RunOptions limited = memory_limited(rlim_t{128} << 20);
    const RunResult result = run(c.args, limited);
    EXPECT_EQ(c.status, result.status) << result.err;
    EXPECT_EQ("denwin-series: " + c.message + "\n", result.err);
    EXPECT_EQ("", result.out);
  }
}

// A soft limit too low for the images of one slice: the run raises it
// itself, as far as the hard limit allows, and every image is written.
TEST_F(SeriesBinaryTest, ASoftLimitOnOpenFilesIsRaisedForManyImages) {
  if (testing_windows_build()) GTEST_SKIP() << "no limit on open files to set";
  if (testing_under_memory_checker())
    GTEST_SKIP() << "a memory checker needs files of its own";
  make_folder("out");
  std::vector<std::string> args = {"-j2", "-o", "out"};
  for (int centre = 0; centre < 40; ++centre)
    args.push_back("--window=" + std::to_string(centre) + ",300");
  for (const char* name : {"a.raw", "b.raw", "c.raw"}) {
    put(name, slice_file(every_sample()));
    args.push_back(name);
  }
  const RunOptions limited = open_files_limited(32, 4096);
  const RunResult result = run(args, limited);
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(3u * 40u, names_in(dir.file("out")).size());
}

// Results wait in input order to be printed; the threads may not run more
// than a few files each ahead of the first one not done, so memory does not
// grow with the series.
TEST_F(SeriesBinaryTest, ThreadsRunOnlyAFewFilesAheadOfTheFirstNotDone) {
  if (testing_windows_build()) GTEST_SKIP() << "the test holds the series back with a FIFO, which Windows has not";
  ASSERT_EQ(0, mkfifo(dir.file("first.raw").c_str(), 0644));
  make_folder("out");
  put("slice.raw", slice_file(every_sample()));
  // Two threads may run 2 x 128 files ahead of the first.
  constexpr std::size_t kAhead = 2 * 128;
  const std::vector<std::string> names =
      concat({"first.raw"}, linked_copies(dir, "slice.raw", "s", kAhead + 100));
  SeriesProcess run(dir.path(), concat({"-j2", "-s", "-o", "out"}, names));
  const int fd = open_fifo_writer(dir.file("first.raw"));
  const auto images = [&] { return names_in(dir.file("out")).size(); };
  // The threads go as far as they may, every file but the first, and stop
  // there: every thread waits, for the FIFO or for room to go further.
  EXPECT_TRUE(eventually([&] { return images() >= kAhead - 1; })) << images();
  EXPECT_TRUE(settled(run.pid()));
  EXPECT_EQ(kAhead - 1, images()) << "the threads ran beyond their bound";
  const RunResult result = end_fifo(run, fd, slice_file(every_sample()));
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(names.size(), images());
  EXPECT_EQ(0u, result.out.find("first.raw\t")) << "the first file is printed first";
}

TEST_F(SeriesBinaryTest, AFullDiskLeavesNoPartialImageNorTemporary) {
  make_folder("small");
  // A file system of 50 pages: an earlier image (18 pages) and one new
  // image (17 pages) fit; the next new one does not.
  if (mount("tmpfs", dir.file("small").c_str(), "tmpfs", 0, "size=200k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here (needs the superuser): "
                 << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{dir.file("small")};
  const Bytes input = slice_file(every_sample());
  for (const char* name : {"a.raw", "b.raw", "c.raw", "d.raw"}) put(name, input);
  put("small/c.tga", kEarlierImage);

  const RunResult result = run({"-j1", "-s", "-o", "small", "a.raw", "b.raw", "c.raw", "d.raw"});
  EXPECT_EQ(1, result.status);
  // The reason is the system's: wine's runtime gives another one.
  const std::string reason = testing_windows_build() ? "" : "No space left on device";
  std::string err = result.err;
  if (testing_windows_build()) {
    for (std::size_t at = 0; (at = err.find(".tga: ", at)) != std::string::npos;) {
      at += 6;
      err.erase(at, err.find('\n', at) - at);
    }
  }
  EXPECT_EQ("denwin-series: b.raw: cannot write small/b.tga: " + reason + "\n" +
                "denwin-series: c.raw: cannot write small/c.tga: " + reason + "\n" +
                "denwin-series: d.raw: cannot write small/d.tga: " + reason + "\n",
            err);
  EXPECT_EQ("a.raw\t-32768\t32767\t0\t255\n\t-32768\t32767\t0\t255\n", result.out);
  EXPECT_EQ(model_targa(every_sample(), 0, 255), get("small/a.tga"));
  EXPECT_EQ(kEarlierImage, get("small/c.tga"));
  EXPECT_EQ((std::vector<std::string>{"a.tga", "c.tga"}), names_in(dir.file("small")));
}

// The progress line counts the files finished, whatever their order, and
// is out of the way before a -s line goes to the same terminal.
TEST_F(SeriesBinaryTest, ProgressCountsFilesFinishedAndKeepsOffTheStatsLines) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows has no terminal devices to name";
  put("a.raw", slice_file(every_sample()));
  put("b.raw", slice_file(every_sample()));
  ASSERT_EQ(0, mkfifo(dir.file("slow.raw").c_str(), 0644));
  RunOptions terminal;
  terminal.terminal_stderr = true;
  terminal.terminal_stdout = true;
  SeriesProcess run(dir.path(), {"-j2", "-s", "slow.raw", "a.raw", "b.raw"}, terminal);
  const int fd = open_fifo_writer(dir.file("slow.raw"));
  // The first file waits; the two after it are done.
  EXPECT_TRUE(run.await_output([](const RunResult& so_far) {
    return so_far.err.find("2/3 slices, ") != std::string::npos;
  })) << "the progress line does not count the files finished";
  const RunResult result = end_fifo(run, fd, slice_file(every_sample()));
  EXPECT_EQ(0, result.status);
  for (const char* name : {"slow.raw\t", "a.raw\t", "b.raw\t"}) {
    const std::size_t at = result.err.find(name);
    ASSERT_NE(std::string::npos, at) << name << " in " << result.err;
    ASSERT_GT(at, 0u);
    // A terminal ends a line with CR LF; a cleared progress line with CR.
    EXPECT_TRUE(result.err[at - 1] == '\n' || result.err[at - 1] == '\r')
        << name << " shares a line: " << result.err;
  }
}

TEST_F(SeriesBinaryTest, ProgressOnlyOnATerminal) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows has no terminal devices to name";
  put("a.raw", slice_file(every_sample()));
  ASSERT_EQ(0, mkfifo(dir.file("slow.raw").c_str(), 0644));
  RunOptions terminal;
  terminal.terminal_stderr = true;
  SeriesProcess run(dir.path(), {"-j1", "a.raw", "slow.raw"}, terminal);
  const int fd = open_fifo_writer(dir.file("slow.raw"));
  EXPECT_TRUE(run.await_output([](const RunResult& so_far) {
    return so_far.err.find(" slices/s") != std::string::npos;
  })) << "no progress line while the FIFO waits";
  const RunResult result = end_fifo(run, fd, slice_file(every_sample()));
  EXPECT_EQ(0, result.status);
  EXPECT_NE(std::string::npos, result.err.find("1/2 slices, ")) << result.err;
  EXPECT_NE(std::string::npos, result.err.find(" slices/s")) << result.err;
  // The line is cleared at the end: blanks over it, the cursor back.
  ASSERT_FALSE(result.err.empty());
  EXPECT_EQ('\r', result.err.back());
  EXPECT_EQ(std::string::npos, result.err.find('\n')) << "no message";
}

// A whole batch under xargs -0, in one process: the names take more room
// than xargs gives a command by default.  Hard links keep the inputs small.
// The lines of a text, each with its line break.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1);
    lines.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  return lines;
}

// The file's identity: a replaced image is a new file.
ino_t inode_of(const std::string& path) {
  struct stat status{};
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The shards of one list, --shard=K/N for K from 1 to N: each writes the
// images of the names at its places and no other, none that an earlier
// shard wrote, and its -s lines are those of a run over its names alone;
// together they leave what one run over the list leaves, and their -s
// lines merge into that run's.
TEST_F(SeriesBinaryTest, ShardsTogetherWriteWhatOneRunWrites) {
  constexpr int kNames = 23;
  make_folder("in");
  make_folder("in/deep");
  make_folder("one");
  std::vector<std::string> names;
  std::string list;
  for (int i = 0; i < kNames; ++i) {
    const std::string name = (i % 5 == 2 ? "in/deep/s" : "in/s") + std::to_string(i) + ".raw";
    put(name, slice_file(slice_samples(
                  [i](int r, int c) { return (r - 128) * (i + 3) + c * (i % 4) - 40 * i; })));
    names.push_back(name);
    list += name + "\n";
  }
  put("list", Bytes(list.begin(), list.end()));
  const std::vector<std::string> options = {"-s", "--files-from=list", "--window=brain",
                                            "--window=bone", "--rgb=brain,subdural,bone"};
  const RunResult one = run(concat({"-o", "one"}, options));
  ASSERT_EQ(0, one.status) << one.err;
  const auto images = snapshot("one");
  ASSERT_EQ(3u * kNames, images.size());
  const std::vector<std::string> one_lines = lines_of(one.out);
  ASSERT_EQ(kNames + 1u, one_lines.size());
  // The images of the name at place i (from 0): s<i>.*.
  const auto of_place = [](const std::string& image, int i) {
    return image.rfind("s" + std::to_string(i) + ".", 0) == 0;
  };

  struct Sharding {
    int shards;
    std::vector<int> runs;  // the K run, all when empty
  };
  std::vector<Sharding> shardings = {{1, {}}, {2, {}}, {3, {}}, {7, {}}, {30, {1, 23, 24, 30}}};
  if (testing_under_memory_checker()) shardings = {{3, {}}};
  for (Sharding& sharding : shardings) {
    const int n = sharding.shards;
    SCOPED_TRACE("N = " + std::to_string(n));
    if (sharding.runs.empty())
      for (int k = 1; k <= n; ++k) sharding.runs.push_back(k);
    const std::string folder = "shards of " + std::to_string(n);
    make_folder(folder);
    std::string merge_args;
    std::vector<std::string> stats_files;
    for (int k = 1; k <= n; ++k) {
      SCOPED_TRACE("K = " + std::to_string(k));
      const bool runs = std::find(sharding.runs.begin(), sharding.runs.end(), k) != sharding.runs.end();
      std::string expected_out;
      std::vector<std::string> share;
      for (int i = k - 1; i < kNames; i += n) share.push_back(names[i]);
      for (int i = k - 1; i < kNames; i += n) expected_out += one_lines[i];
      stats_files.push_back("stats " + std::to_string(k) + " of " + std::to_string(n));
      if (!runs) continue;
      std::vector<std::pair<std::string, ino_t>> before;
      for (const std::string& image : names_in(dir.file(folder)))
        before.emplace_back(image, inode_of(dir.file(folder + "/" + image)));
      const RunResult shard =
          run(concat({"-o", folder, "--shard=" + std::to_string(k) + "/" + std::to_string(n)},
                     options));
      EXPECT_EQ(0, shard.status);
      EXPECT_EQ(one.err, shard.err) << "the warnings of the whole run";
      put(stats_files.back(), Bytes(shard.out.begin(), shard.out.end()));
      // Its files' lines, as the whole run prints them, then its series line.
      const std::vector<std::string> lines = lines_of(shard.out);
      ASSERT_EQ(share.empty() ? 0u : share.size() + 1, lines.size());
      EXPECT_EQ(expected_out, shard.out.substr(0, expected_out.size()));
      if (n == 3 || n == 30) {
        // A run over the share's names alone prints the same series line.
        std::string sublist;
        for (const std::string& name : share) sublist += name + "\n";
        put("sublist", Bytes(sublist.begin(), sublist.end()));
        make_folder("alone");
        std::vector<std::string> alone_args = options;
        alone_args[1] = "--files-from=sublist";
        const RunResult alone = run(concat({"-o", "alone"}, alone_args));
        EXPECT_EQ(alone.out, shard.out);
        for (const std::string& image : names_in(dir.file("alone")))
          unlink(dir.file("alone/" + image).c_str());
        rmdir(dir.file("alone").c_str());
      }
      // Written now: exactly the images of its places; the earlier ones untouched.
      for (const auto& [image, inode] : before)
        EXPECT_EQ(inode, inode_of(dir.file(folder + "/" + image))) << image << " written twice";
      for (const std::string& image : names_in(dir.file(folder))) {
        const bool earlier = std::any_of(before.begin(), before.end(),
                                         [&](const auto& old) { return old.first == image; });
        if (earlier) continue;
        bool ours = false;
        for (int i = k - 1; i < kNames; i += n) ours = ours || of_place(image, i);
        EXPECT_TRUE(ours) << image << " is not of shard " << k << "/" << n;
      }
      EXPECT_EQ(before.size() + 3 * share.size(), names_in(dir.file(folder)).size());
    }
    if (sharding.runs.size() != static_cast<std::size_t>(n)) continue;
    EXPECT_EQ(images, snapshot(folder));
    const RunResult merged = run(concat({"--merge-stats"}, stats_files));
    EXPECT_EQ(0, merged.status) << merged.err;
    EXPECT_EQ(one.out, merged.out);
    EXPECT_EQ("", merged.err);
  }
}

// What one run refuses, every shard refuses, whichever shard holds the
// names: the plan covers the whole list.
TEST_F(SeriesBinaryTest, EveryShardRefusesWhatOneRunRefuses) {
  make_folder("a");
  make_folder("b");
  make_folder("out");
  const std::vector<std::string> names = {"a/y.raw", "a/x.raw", "e.raw", "f.raw",
                                          "b/x.raw", "g.raw",   "h.raw", "a/x.tga"};
  for (const std::string& name : names) put(name, slice_file(every_sample()));
  // A data set's image keeps the name's .raw: c.raw's is c.raw.tga, as is
  // the slice c.raw.raw's; the slice k.raw's is k.tga.
  Bytes data_set(132, 0);
  std::copy_n("DICM", 4, data_set.begin() + 128);
  put("c.raw", data_set);
  for (const char* name : {"c.raw.raw", "k.raw", "k.raw.raw", "m.raw"})
    put(name, slice_file(every_sample()));
  // An image there already that is an input under another name.
  make_folder("linked");
  ASSERT_EQ(0, link(dir.file("g.raw").c_str(), dir.file("linked/y.tga").c_str()));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {concat({"-o", "out"}, names),
       "denwin-series: a/x.raw and b/x.raw would both write out/x.tga\n"
       "denwin-series: a/x.raw and a/x.tga would both write out/x.tga\n"},
      {names,
       "denwin-series: a/x.raw would write its image a/x.tga over the input a/x.tga\n"
       "denwin-series: a/x.raw and a/x.tga would both write a/x.tga\n"},
      {{"-o", "out", "k.raw", "c.raw", "m.raw", "k.raw.raw", "c.raw.raw", "e.raw"},
       "denwin-series: c.raw and c.raw.raw would both write out/c.raw.tga\n"},
      {{"-o", "linked", "e.raw", "a/y.raw", "f.raw", "g.raw", "h.raw"},
       "denwin-series: a/y.raw would write its image linked/y.tga over the input g.raw\n"},
  };
  const auto before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    expect_refused(c.args, c.err);
    for (const int n : {2, 3, 7})
      for (int k = 1; k <= n; ++k) {
        const std::string shard = "--shard=" + std::to_string(k) + "/" + std::to_string(n);
        SCOPED_TRACE(shard);
        expect_refused(concat({shard}, c.args), c.err);
        EXPECT_EQ(before, snapshot());
      }
  }
}

TEST(SeriesBatch, OverTenThousandNamesThroughXargs) {
  if (testing_windows_build()) GTEST_SKIP() << "xargs starts programs of this system only";
  constexpr int kSlices = 10001;
  TempDir dir;
  ASSERT_EQ(0, mkdir(dir.file("in").c_str(), 0755));
  ASSERT_EQ(0, mkdir(dir.file("out").c_str(), 0755));
  const std::vector<std::int16_t> samples = slice_samples([](int r, int c) { return 8 * r - c; });
  write_file(dir.file("slice"), slice_file(samples));
  for (int i = 0; i < kSlices; ++i) {
    const std::string name = dir.file("in/slice " + std::to_string(i) + ".raw");
    ASSERT_EQ(0, link(dir.file("slice").c_str(), name.c_str())) << name;
  }
  // An emulator that runs the program (DENWIN_TEST_WRAPPER) goes before it.
  const char* wrapper = std::getenv("DENWIN_TEST_WRAPPER");
  const std::string command = "cd '" + dir.path() +
                              "' && find in -name '*.raw' -print0 | xargs -0 -s 400000 " +
                              (wrapper != nullptr ? wrapper : "") + " '" +
                              series_program_under_test() + "' -j2 -s -o out -l-255 -u2040 >stats";
  ASSERT_EQ(0, std::system(command.c_str()));

  const auto stats = read_file(dir.file("stats"));
  ASSERT_TRUE(stats);
  const std::string text(stats->begin(), stats->end());
  EXPECT_EQ(static_cast<long>(kSlices) + 1, std::count(text.begin(), text.end(), '\n'));
  const std::string series_line = "\n\t-255\t2040\t0\t255\n";
  EXPECT_EQ(text.size() - series_line.size(), text.find(series_line))
      << "one run, with the series line last";
  const Bytes image = model_targa(samples, -255, 2040);
  // One read per image into one buffer: quick even under a sanitizer.
  Bytes buffer(image.size() + 1);
  int converted = 0;
  for (int i = 0; i < kSlices; ++i) {
    std::FILE* file = std::fopen(dir.file("out/slice " + std::to_string(i) + ".tga").c_str(), "rb");
    if (file == nullptr) continue;
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    std::fclose(file);
    converted += n == image.size() && std::memcmp(buffer.data(), image.data(), n) == 0;
  }
  EXPECT_EQ(kSlices, converted);
}

}  // namespace
}  // namespace denwin_test
