// What denwin-series leaves on the disk when things go wrong: a crash just
// after a completed run, a disk that cannot take what was written back, a
// replaced image's mode and owner, and a run stopped by a signal.  Through
// the built binary, on file systems the tests make themselves on loop
// devices where they may (the superuser); each test that cannot says why
// and is skipped.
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
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dicom_bytes.h"
#include "syscall_trace.h"
#include "test_files.h"

namespace denwin_test {
namespace {

const std::string kProgram = "denwin-series: ";

// `err` without what an emulator that runs the program (qemu-user) says
// of a signal that ended it.
std::string without_emulator_lines(const std::string& err) {
  if (std::getenv("DENWIN_TEST_WRAPPER") == nullptr) return err;
  std::istringstream lines(err);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("qemu: uncaught target signal ", 0) != 0) kept += line + "\n";
  return kept;
}

// A shell command's status and what it printed on both streams.
struct Command {
  int status;
  std::string output;
};

Command shell(const std::string& command) {
  Command result{-1, ""};
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    result.output.append(chunk, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
  return result;
}

// `text` as one word for the shell.
std::string shell_word(const std::string& text) {
  std::string word = "'";
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Why this process cannot make file systems on loop devices, or "".
std::string why_no_loop_devices() {
  if (testing_windows_build()) return "a Windows build is tested on the file systems wine gives it";
  if (geteuid() != 0) return "loop devices and mounts need the superuser";
  for (const char* tool : {"losetup", "mkfs.ext4"})
    if (shell(std::string("command -v ") + tool).status != 0)
      return std::string("no ") + tool + " here";
  return "";
}

// A file system mounted at a folder, unmounted when this ends.
class Mount {
 public:
  Mount() = default;
  ~Mount() { unmount(); }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  // Mounts `source` at `at`: "" or why not.
  std::string mount(const std::string& source, const std::string& at, const char* type,
                    const std::string& options) {
    if (::mount(source.c_str(), at.c_str(), type, 0, options.c_str()) != 0)
      return "cannot mount " + std::string(type) + " at " + at + ": " + std::strerror(errno);
    at_ = at;
    return "";
  }
  // Mounts it again with these options: "" or why not.
  std::string remount(const std::string& options) {
    if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT, options.c_str()) != 0)
      return "cannot remount " + at_ + ": " + std::strerror(errno);
    return "";
  }
  // "" or why not; a file system still in use is detached all the same.
  std::string unmount() {
    if (at_.empty()) return "";
    std::string why;
    if (umount(at_.c_str()) != 0) {
      why = "cannot unmount " + at_ + ": " + std::strerror(errno);
      umount2(at_.c_str(), MNT_DETACH);
    }
    at_.clear();
    return why;
  }
  // Every change made so far is on the disk: "" or why not.
  std::string sync() const {
    const int fd = open(at_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && syncfs(fd) == 0;
    const std::string why = synced ? "" : "cannot sync " + at_ + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return why;
  }
  // The file system stops as a machine does at a power cut: its journal
  // is on the disk, data not yet written back is lost.  Until it is
  // unmounted it fails every call.  "" or why not.
  std::string crash() const {
    constexpr unsigned long kShutdown = 0x8004587d;  // EXT4_IOC_SHUTDOWN
    std::uint32_t journal_flushed = 1;               // EXT4_GOING_FLAGS_LOGFLUSH
    const int fd = open(at_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool down = fd >= 0 && ioctl(fd, kShutdown, &journal_flushed) == 0;
    const std::string why = down ? "" : "cannot shut down " + at_ + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return why;
  }

 private:
  std::string at_;
};

// An ext4 file system in a sparse file, on a loop device that this
// detaches when it ends.
class Ext4Disk {
 public:
  Ext4Disk() = default;
  ~Ext4Disk() {
    if (!device_.empty()) shell("losetup -d " + shell_word(device_));
  }
  Ext4Disk(const Ext4Disk&) = delete;
  Ext4Disk& operator=(const Ext4Disk&) = delete;
  // Makes the file system in `image`, `bytes` long: "" or why not.
  std::string make(const std::string& image, long long bytes) {
    if (truncate_to(image, bytes) != 0) return "cannot make " + image + ": " + std::strerror(errno);
    const Command made = shell("mkfs.ext4 -q -F -b 4096 " + shell_word(image));
    if (made.status != 0) return "mkfs.ext4 failed: " + made.output;
    const Command attached = shell("losetup --find --show " + shell_word(image));
    if (attached.status != 0 || attached.output.rfind("/dev/", 0) != 0)
      return "cannot attach a loop device: " + attached.output;
    device_ = attached.output;
    return "";
  }
  const std::string& device() const { return device_; }

 private:
  static int truncate_to(const std::string& path, long long bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const int status = ftruncate(fd, bytes);
    close(fd);
    return status;
  }
  std::string device_;
};

// What stands in an image's place.
enum class Found { kNew, kEarlier, kEmpty, kAbsent, kOther };

std::string describe(Found found) {
  switch (found) {
    case Found::kNew:
      return "the new image";
    case Found::kEarlier:
      return "the earlier image";
    case Found::kEmpty:
      return "empty";
    case Found::kAbsent:
      return "absent";
    case Found::kOther:
      return "other bytes";
  }
  return "";
}

Found found_at(const std::string& path, const Bytes& new_image, const Bytes& earlier_image) {
  const auto bytes = read_file(path);
  if (!bytes) return Found::kAbsent;
  if (*bytes == new_image) return Found::kNew;
  if (*bytes == earlier_image) return Found::kEarlier;
  return bytes->empty() ? Found::kEmpty : Found::kOther;
}

// Names in `folder` that begin with a dot: temporaries left behind.
std::vector<std::string> hidden_names(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : names_in(folder))
    if (name[0] == '.') found.push_back(name);
  return found;
}

struct stat status_of(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) ADD_FAILURE() << "no " << path;
  return info;
}

// Slice `i` of a series: each differs from the others.
std::vector<std::int16_t> samples_of(int i) {
  return slice_samples([i](int r, int c) { return (256 * r + c) * (2 * i + 1) % 4096 - 1024; });
}
const std::vector<std::string> kWindow = {"-l-1024", "-u3071"};
Bytes new_image_of(int i) { return model_targa(samples_of(i), -1024, 3071); }
Bytes earlier_image_of(int i) { return model_targa(samples_of(i), 0, 255); }

// The folders in, thin and disk in `dir`, and `count` slices in/s0.raw,
// in/s1.raw ..., hard links to `distinct` slices s0, s1 ... of samples_of(0),
// samples_of(1) ... in turn: their names, in order.  Throws when a folder or
// a link cannot be made.
std::vector<std::string> slices_for_a_thin_disk(const TempDir& dir, int distinct, int count) {
  for (const char* folder : {"in", "thin", "disk"})
    if (mkdir(dir.file(folder).c_str(), 0755) != 0)
      throw std::runtime_error("cannot make " + dir.file(folder) + ": " + std::strerror(errno));
  for (int i = 0; i < distinct; ++i)
    write_file(dir.file("s" + std::to_string(i)), slice_file(samples_of(i)));
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back("in/s" + std::to_string(i) + ".raw");
    const std::string source = dir.file("s" + std::to_string(i % distinct));
    if (link(source.c_str(), dir.file(names.back()).c_str()) != 0)
      throw std::runtime_error("cannot link " + names.back() + ": " + std::strerror(errno));
  }
  return names;
}

// An ext4 disk of 512 MiB at `dir`/disk, its image on a tmpfs of `size` at
// `dir`/thin: the disk runs out of room when the tmpfs does, though its
// file system still has room.  Unmounted and detached in the reverse order.
struct ThinDisk {
  // Mounts both on the folders of slices_for_a_thin_disk: "" or why not.
  std::string mount(const TempDir& dir, const std::string& size) {
    if (std::string why = thin.mount("tmpfs", dir.file("thin"), "tmpfs", "size=" + size);
        !why.empty())
      return why;
    if (std::string why = disk.make(dir.file("thin/disk.img"), 512LL << 20); !why.empty())
      return why;
    return mounted.mount(disk.device(), dir.file("disk"), "ext4", "");
  }
  // Unmounts the disk and mounts it again once the tmpfs has room (1 GiB)
  // for its journal to be replayed: what it holds is then read back from
  // the disk, not from memory.  Fails the test where it cannot.
  void remount_with_room(const TempDir& dir) {
    EXPECT_EQ("", mounted.unmount());
    ASSERT_EQ("", thin.remount("size=1g"));
    ASSERT_EQ("", mounted.mount(disk.device(), dir.file("disk"), "ext4", ""));
  }
  Mount thin;
  Ext4Disk disk;
  Mount mounted;
};

// ---------------------------------------------------------------------------
// A crash just after a completed run.  ext4 mounted with noauto_da_alloc
// does not flush a file renamed over another on its own, so only what the
// program flushed survives.

struct CrashCase {
  const char* name;
  bool durable;        // false: --no-sync
  bool replacing;      // earlier images in place before the run
  bool beside_inputs;  // no -o: each image beside its input, in two folders
};

TEST(DurabilityTest, ACompletedRunSurvivesACrash) {
  if (const std::string why = why_no_loop_devices(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kImages = 50;
  TempDir dir;
  Ext4Disk disk;
  if (const std::string why = disk.make(dir.file("disk.img"), 128LL << 20); !why.empty())
    GTEST_SKIP() << why;
  ASSERT_EQ(0, mkdir(dir.file("disk").c_str(), 0755));
  ASSERT_EQ(0, mkdir(dir.file("in").c_str(), 0755));
  for (int i = 0; i < kImages; ++i)
    write_file(dir.file("in/s" + std::to_string(i) + ".raw"), slice_file(samples_of(i)));

  const std::vector<CrashCase> cases = {
      {"replacing earlier images", true, true, false},
      {"into a fresh folder", true, false, false},
      {"beside the inputs, replacing", true, true, true},
      {"beside the inputs, fresh", true, false, true},
      {"--no-sync, replacing earlier images", false, true, false},
      {"--no-sync, into a fresh folder", false, false, false},
  };
  int case_number = 0;
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.name);
    Mount mounted;
    const std::string why =
        mounted.mount(disk.device(), dir.file("disk"), "ext4", "noauto_da_alloc");
    if (!why.empty()) GTEST_SKIP() << why;
    // Each case in a folder of its own on the disk.
    const std::string top = "disk/" + std::to_string(case_number++);
    ASSERT_EQ(0, mkdir(dir.file(top).c_str(), 0755));
    std::vector<std::string> folders;
    std::vector<std::string> names;
    std::vector<std::string> images;
    if (c.beside_inputs) {
      folders = {top + "/a", top + "/b"};
    } else {
      folders = {top + "/out"};
    }
    for (const std::string& folder : folders) ASSERT_EQ(0, mkdir(dir.file(folder).c_str(), 0755));
    for (int i = 0; i < kImages; ++i) {
      const std::string base = "s" + std::to_string(i);
      if (c.beside_inputs) {
        const std::string folder = folders[i % 2];
        names.push_back(folder + "/" + base + ".raw");
        write_file(dir.file(names.back()), slice_file(samples_of(i)));
        images.push_back(folder + "/" + base + ".tga");
      } else {
        names.push_back("in/" + base + ".raw");
        images.push_back(folders[0] + "/" + base + ".tga");
      }
      if (c.replacing) write_file(dir.file(images.back()), earlier_image_of(i));
    }
    // What was there before the run is on the disk.
    ASSERT_EQ("", mounted.sync());

    std::vector<std::string> args = kWindow;
    if (!c.durable) args.push_back("--no-sync");
    if (!c.beside_inputs) args = concat(args, {"-o", folders[0]});
    const RunResult result = run_denwin_series(dir.path(), concat(args, names));
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);
    if (const std::string why = mounted.crash(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ("", mounted.unmount());
    ASSERT_EQ("", mounted.mount(disk.device(), dir.file("disk"), "ext4", "noauto_da_alloc"));

    std::map<std::string, int> counts;
    for (int i = 0; i < kImages; ++i)
      ++counts[describe(found_at(dir.file(images[i]), new_image_of(i), earlier_image_of(i)))];
    for (const std::string& folder : folders)
      EXPECT_EQ(std::vector<std::string>{}, hidden_names(dir.file(folder))) << folder;
    if (c.durable) {
      EXPECT_EQ((std::map<std::string, int>{{describe(Found::kNew), kImages}}), counts);
    } else {
      // Documented, not required: what a crash takes from a run without flushes.
      std::printf("%s: after a crash, of %d images:", c.name, kImages);
      for (const auto& [found, count] : counts) std::printf(" %d %s;", count, found.c_str());
      std::printf("\n");
    }
  }
}

// A crash in the middle of a run: each image is the earlier one or the
// new one.  A temporary has a name only in the moment before its rename,
// so a crash can leave at most one for each thread, whole.
TEST(DurabilityTest, ACrashMidRunLeavesEachImageWhole) {
  if (const std::string why = why_no_loop_devices(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kImages = 1000;
  TempDir dir;
  Ext4Disk disk;
  if (const std::string why = disk.make(dir.file("disk.img"), 256LL << 20); !why.empty())
    GTEST_SKIP() << why;
  ASSERT_EQ(0, mkdir(dir.file("disk").c_str(), 0755));
  ASSERT_EQ(0, mkdir(dir.file("in").c_str(), 0755));
  write_file(dir.file("slice"), slice_file(samples_of(6)));
  const Bytes new_image = new_image_of(6);
  const Bytes earlier(1000, 0xEE);
  const std::vector<std::string> names = linked_copies(dir, "slice", "in/s", kImages);
  Mount mounted;
  if (const std::string why =
          mounted.mount(disk.device(), dir.file("disk"), "ext4", "noauto_da_alloc");
      !why.empty())
    GTEST_SKIP() << why;
  ASSERT_EQ(0, mkdir(dir.file("disk/out").c_str(), 0755));
  const auto image_of = [&](int i) { return dir.file("disk/out/s" + std::to_string(i) + ".tga"); };
  for (int i = 0; i < kImages; ++i) write_file(image_of(i), earlier);
  ASSERT_EQ("", mounted.sync());
  std::vector<ino_t> earlier_inodes;
  for (int i = 0; i < kImages; ++i) earlier_inodes.push_back(status_of(image_of(i)).st_ino);

  const std::uint32_t seed = test_seed();
  SCOPED_TRACE(seed_setting(seed));
  std::mt19937 random(seed);
  const int moment = static_cast<int>(random() % (kImages * 9 / 10));
  SCOPED_TRACE("the crash just after image " + std::to_string(moment) + " is in place");
  SeriesProcess run(dir.path(), concat(kWindow, concat({"-j8", "-o", "disk/out"}, names)));
  for (struct stat info{}; run.running() && (lstat(image_of(moment).c_str(), &info) != 0 ||
                                             info.st_ino == earlier_inodes[moment]);)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (const std::string why = mounted.crash(); !why.empty()) GTEST_SKIP() << why;
  const RunResult result = run.wait();
  ASSERT_EQ("", mounted.unmount());
  ASSERT_EQ("", mounted.mount(disk.device(), dir.file("disk"), "ext4", "noauto_da_alloc"));

  std::map<std::string, int> counts;
  for (int i = 0; i < kImages; ++i) ++counts[describe(found_at(image_of(i), new_image, earlier))];
  const int whole = counts[describe(Found::kNew)] + counts[describe(Found::kEarlier)];
  EXPECT_EQ(kImages, whole) << ::testing::PrintToString(counts);
  const std::vector<std::string> left = hidden_names(dir.file("disk/out"));
  EXPECT_LE(left.size(), 8u) << ::testing::PrintToString(left);
  for (const std::string& name : left)
    EXPECT_EQ(new_image, read_file(dir.file("disk/out/" + name))) << name;
  EXPECT_EQ(static_cast<std::size_t>(kImages) + left.size(), names_in(dir.file("disk/out")).size());
  std::printf("a crash mid-run (status %d): %d new images, %d earlier ones, %zu temporaries left\n",
              result.status, counts[describe(Found::kNew)], counts[describe(Found::kEarlier)],
              left.size());
}

// ---------------------------------------------------------------------------
// A thin-provisioned disk that runs out: ext4 on a sparse file much larger
// than the small file system that holds it.  The program learns that its
// data did not reach the disk only from a flush.

// The files a run named as failed, and the folders it could not flush.
struct Named {
  std::set<std::string> files;
  std::set<std::string> folders;
  std::vector<std::string> others;  // lines of neither kind
};

Named named_in(const std::string& err, const std::vector<std::string>& folders) {
  Named named;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t what = line.find(": cannot write ");
    bool folder_line = false;
    for (const std::string& folder : folders)
      folder_line = folder_line || line.rfind(kProgram + folder + ": ", 0) == 0;
    if (folder_line)
      named.folders.insert(
          line.substr(kProgram.size(), line.find(": ", kProgram.size()) - kProgram.size()));
    else if (line.rfind(kProgram, 0) == 0 && what != std::string::npos)
      named.files.insert(line.substr(kProgram.size(), what - kProgram.size()));
    else
      named.others.push_back(line);
  }
  return named;
}

TEST(DurabilityTest, AWriteBackThatFailsIsNamedAndEveryOtherImageReadsBack) {
  if (const std::string why = why_no_loop_devices(); !why.empty()) GTEST_SKIP() << why;
  // 1500 images of 64 KiB do not fit in 64 MiB.
  constexpr int kImages = 1500;
  constexpr int kDistinct = 7;
  std::vector<Bytes> models;
  for (int i = 0; i < kDistinct; ++i) models.push_back(new_image_of(i));
  const Bytes earlier(1000, 0xEE);
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "fresh");
    TempDir dir;
    const std::vector<std::string> names = slices_for_a_thin_disk(dir, kDistinct, kImages);
    ThinDisk thin_disk;
    if (const std::string why = thin_disk.mount(dir, "64m"); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(0, mkdir(dir.file("disk/out").c_str(), 0755));
    const auto image_of = [&](int i) {
      return dir.file("disk/out/s" + std::to_string(i) + ".tga");
    };
    if (replacing) {
      for (int i = 0; i < kImages; ++i) write_file(image_of(i), earlier);
      ASSERT_EQ("", thin_disk.mounted.sync());
    }

    const RunResult result =
        run_denwin_series(dir.path(), concat(kWindow, concat({"-j4", "-o", "disk/out"}, names)));
    const Named named = named_in(result.err, {"disk/out"});
    EXPECT_EQ(std::vector<std::string>{}, named.others) << "lines that name no file and no folder";
    EXPECT_FALSE(named.files.empty() && named.folders.empty())
        << "the disk ran out, yet no failure was named";
    EXPECT_EQ(1, result.status);
    // Read back from the disk, not from memory, once the disk has room
    // again for the journal to be replayed.
    ASSERT_NO_FATAL_FAILURE(thin_disk.remount_with_room(dir));
    std::map<std::string, int> wrong;
    int failed = 0;
    for (int i = 0; i < kImages; ++i) {
      const bool named_failed = named.files.count(names[i]) != 0;
      failed += named_failed;
      const Found found = found_at(image_of(i), models[i % kDistinct], earlier);
      const Found before = replacing ? Found::kEarlier : Found::kAbsent;
      // A folder that could not be flushed may hold either.
      const bool right = named_failed            ? found == before
                         : named.folders.empty() ? found == Found::kNew
                                                 : found == Found::kNew || found == before;
      if (!right) {
        ++wrong[(named_failed ? "named as failed, " : "not named, ") + describe(found)];
      }
    }
    EXPECT_EQ((std::map<std::string, int>{}), wrong)
        << "images of " << kImages << ", " << failed << " named as failed";
    // A rename that did not reach the disk may leave the name the new
    // image had just before it.
    const std::vector<std::string> left = hidden_names(dir.file("disk/out"));
    if (named.folders.empty()) {
      EXPECT_EQ(std::vector<std::string>{}, left);
    }
    std::printf("%s: %d of %d images named as failed, the folder %s, %zu temporaries left\n",
                replacing ? "replacing" : "fresh", failed, kImages,
                named.folders.empty() ? "flushed" : "named as not flushed", left.size());
  }
}

// The same disk running out under several windows: a file one of whose
// images cannot be flushed fails whole, none of its images renamed, and
// every temporary of it is closed and removed, the others' too.  The run
// is traced, to see each temporary closed by the program itself.
TEST(DurabilityTest, AWriteBackThatFailsUnderSeveralWindowsLeavesNoTemporary) {
  if (const std::string why = why_no_loop_devices(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = why_no_trace(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kFiles = 400;
  constexpr int kDistinct = 7;
  const std::vector<std::string> windows = {"--window=brain", "--window=bone", "--window=lung"};
  const std::vector<std::string> suffixes = {".brain.tga", ".bone.tga", ".lung.tga"};
  TempDir dir;
  const std::vector<std::string> names = slices_for_a_thin_disk(dir, kDistinct, kFiles);
  // Each slice's images under the three windows, written where there is room.
  ASSERT_EQ(0, mkdir(dir.file("models").c_str(), 0755));
  std::vector<std::string> model_args = concat(windows, {"-o", "models"});
  for (int i = 0; i < kDistinct; ++i) model_args.push_back("s" + std::to_string(i));
  ASSERT_EQ(0, run_denwin_series(dir.path(), model_args).status);
  // 1200 images of 64 KiB do not fit in 48 MiB.
  ThinDisk thin_disk;
  if (const std::string why = thin_disk.mount(dir, "48m"); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(0, mkdir(dir.file("disk/out").c_str(), 0755));

  const std::string trace = dir.file("trace");
  const RunResult result = run_program(
      "/usr/bin/strace", dir.path(),
      concat(trace_command(trace), concat(windows, concat({"-j4", "-o", "disk/out"}, names))));
  Named named = named_in(result.err, {"disk/out"});
  // The narrow windows' warnings aside.
  named.others.erase(std::remove_if(named.others.begin(), named.others.end(),
                                    [](const std::string& line) {
                                      return line.rfind(kProgram + "warning: ", 0) == 0;
                                    }),
                     named.others.end());
  EXPECT_EQ(std::vector<std::string>{}, named.others) << "lines that name no file and no folder";
  EXPECT_FALSE(named.files.empty()) << "the disk ran out, yet no file was named";
  EXPECT_EQ(1, result.status);
  const TemporaryTrace traced = read_temporary_trace(trace);
  // A file may fail before its temporaries are made, once the disk fails.
  EXPECT_LT(0, traced.temporaries);
  EXPECT_GE(kFiles * 3, traced.temporaries);
  EXPECT_EQ(std::vector<std::string>{}, traced.left_open) << "temporaries the program never closed";
  EXPECT_EQ(std::vector<std::string>{}, traced.named_unflushed);
  EXPECT_EQ(std::vector<std::string>{}, hidden_names(dir.file("disk/out")));
  // Read back from the disk once it has room again.
  ASSERT_NO_FATAL_FAILURE(thin_disk.remount_with_room(dir));
  int wrong = 0;
  for (int i = 0; i < kFiles; ++i) {
    const bool failed = named.files.count(names[i]) != 0;
    for (const std::string& suffix : suffixes) {
      const auto image = read_file(dir.file("disk/out/s" + std::to_string(i) + suffix));
      const auto model = read_file(dir.file("models/s" + std::to_string(i % kDistinct) + suffix));
      // A failed file has no image; every other one has all of its own,
      // or, where its folder could not be flushed, none.
      const bool right = failed                  ? !image.has_value()
                         : named.folders.empty() ? image == model
                                                 : image == model || !image.has_value();
      if (!right) {
        ++wrong;
        ADD_FAILURE() << names[i] << suffix << (failed ? " failed" : " not named") << " "
                      << (image ? (image == model ? "new" : "other") : "absent");
      }
    }
  }
  EXPECT_EQ(0, wrong) << named.files.size() << " files named as failed";
  EXPECT_EQ(std::vector<std::string>{}, hidden_names(dir.file("disk/out")));
}

// Each temporary's data is on the disk before it takes a name: in the
// trace of its system calls, an fdatasync (or fsync) of its descriptor
// comes before the linkat that names it, or before the rename of the name
// it was given, for new images and replaced ones, with one window and
// several.
TEST(DurabilityTest, EveryTemporaryIsFlushedBeforeItIsNamed) {
  if (const std::string why = why_no_trace(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  ASSERT_EQ(0, mkdir(dir.file("out").c_str(), 0755));
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back("s" + std::to_string(i) + ".raw");
    write_file(dir.file(names.back()), slice_file(samples_of(i)));
  }
  // Half the images replace earlier ones, by a temporary name and a rename.
  for (int i = 0; i < 6; i += 2) {
    write_file(dir.file("out/s" + std::to_string(i) + ".tga"), Bytes(100, 1));
    write_file(dir.file("out/s" + std::to_string(i) + ".brain.tga"), Bytes(100, 1));
  }
  for (const auto& options : std::vector<std::vector<std::string>>{
           {"-j1"}, {"-j3"}, {"-j3", "--window=brain", "--window=bone"}}) {
    SCOPED_TRACE(::testing::PrintToString(options));
    const std::string trace = dir.file("trace");
    const RunResult result = run_program(
        "/usr/bin/strace", dir.path(),
        concat(trace_command(trace), concat(options, concat({"-o", "out"}, names))));
    EXPECT_EQ(0, result.status) << result.err;
    const TemporaryTrace traced = read_temporary_trace(trace);
    const int images = static_cast<int>(names.size()) * (options.size() == 1 ? 1 : 2);
    // And the one the plan writes a byte to, never named, to see that the
    // folder takes images.
    EXPECT_EQ(images + 1, traced.temporaries);
    EXPECT_LE(images, traced.named);
    EXPECT_EQ(std::vector<std::string>{}, traced.named_unflushed)
        << "temporaries named before their data was flushed";
    EXPECT_EQ(std::vector<std::string>{}, traced.left_open);
  }
}

// An image whose name a file had when the run began replaces that file
// without a link to the name that fails first, whatever the input turns
// out to be and whether --update compared their times.
TEST(DurabilityTest, AnImageSeenTakenIsPutInPlaceWithoutAFailedLink) {
  if (const std::string why = why_no_trace(); !why.empty()) GTEST_SKIP() << why;
  Bytes pixels;
  put_grey16_layout(pixels, 4, 4, 1);
  put_element(pixels, 0x7FE0, 0x0010, "OW", Bytes(32, 7));
  const Bytes data_set = dicom_file("1.2.840.10008.1.2.1", pixels);
  struct Case {
    std::vector<std::string> options;
    bool is_data_set;
    const char* image;  // a.raw's, there before the run
  };
  const std::vector<Case> cases = {
      {{}, false, "a.tga"},
      {{"--update"}, false, "a.tga"},
      {{}, true, "a.raw.tga"},
      {{"--update"}, true, "a.raw.tga"},
      {{"--update", "--window=brain", "--window=bone"}, true, "a.raw.bone.tga"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options) + (c.is_data_set ? " data set" : " raw"));
    TempDir dir;
    write_file(dir.file("a.raw"), c.is_data_set ? data_set : slice_file(samples_of(1)));
    write_file(dir.file(c.image), Bytes(100, 1));
    const struct timespec long_ago[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, dir.file(c.image).c_str(), long_ago, 0));
    const std::string trace = dir.file("trace");
    const RunResult result = run_program("/usr/bin/strace", dir.path(),
                                         concat(trace_command(trace), concat(c.options, {"a.raw"})));
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_NE(Bytes(100, 1), read_file(dir.file(c.image)));
    std::vector<std::string> failed;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);)
      if (line.find("link") != std::string::npos && line.find("EEXIST") != std::string::npos)
        failed.push_back(line);
    EXPECT_EQ(std::vector<std::string>{}, failed);
  }
}

// ---------------------------------------------------------------------------
// Modes and owners.

std::string octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "0%o", mode);
  return text;
}

// Runs the program with this umask, as this user when `uid` is not the
// superuser's.
RunOptions as_user(mode_t mask, uid_t uid = 0, gid_t gid = 0) {
  RunOptions options;
  options.in_child = [mask, uid, gid] {
    umask(mask);
    if (uid != 0) become_user_in_child(uid, gid);
  };
  return options;
}

TEST(DurabilityTest, AReplacedImageKeepsItsModeAndOwner) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows has no such modes and owners";
  if (geteuid() != 0) GTEST_SKIP() << "images of other users need the superuser to make";
  struct Case {
    const char* name;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    mode_t umask;  // the run's
    uid_t run_as;  // 0: the superuser; else this user, in a folder open to all
    mode_t want_mode;
    uid_t want_uid;
    gid_t want_gid;
  };
  const std::vector<Case> cases = {
      {"private, another user's", 0600, 65534, 65534, 022, 0, 0600, 65534, 65534},
      {"a group's, wider than the umask", 0640, 0, 65534, 077, 0, 0640, 0, 65534},
      {"read-only, ids with no user", 0444, 1234, 5678, 0, 0, 0444, 1234, 5678},
      {"open to all", 0666, 65534, 65534, 077, 0, 0666, 65534, 65534},
      // A user may not give a file away: the image takes the user's owner.
      {"another user's, replaced by a user", 0604, 65534, 65534, 022, 65533, 0604, 65533, 65533},
      // Nor give it a group not its own: the group's bits would then let
      // the user's own group read it, so they go.
      {"a group's, replaced by another user", 0640, 65534, 65534, 022, 65533, 0600, 65533, 65533},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
    write_file(dir.file("a.raw"), slice_file(samples_of(1)));
    write_file(dir.file("a.tga"), earlier_image_of(1));
    ASSERT_EQ(0, chown(dir.file("a.tga").c_str(), c.uid, c.gid));
    ASSERT_EQ(0, chmod(dir.file("a.tga").c_str(), c.mode));
    // Another user runs a copy in a folder of its own: the build may lie
    // where only its owner may enter.
    TempDir copy;
    std::string program = series_program_under_test();
    if (c.run_as != 0) {
      std::string reason;
      program = copy_for_user(series_program_under_test(), copy.path(), c.run_as, reason);
      if (program.empty()) GTEST_SKIP() << reason;
    }
    const RunResult result = run_program(program.c_str(), dir.path(), concat(kWindow, {"a.raw"}),
                                         as_user(c.umask, c.run_as, c.run_as));
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);
    EXPECT_EQ(new_image_of(1), read_file(dir.file("a.tga")));
    const struct stat info = status_of(dir.file("a.tga"));
    EXPECT_EQ(octal(c.want_mode), octal(info.st_mode & 07777));
    EXPECT_EQ(c.want_uid, info.st_uid);
    EXPECT_EQ(c.want_gid, info.st_gid);
    EXPECT_EQ((std::vector<std::string>{"a.raw", "a.tga"}), dir.names());
  }
}

// A folder that its user may write but not read, as a drop box is: its
// images are flushed all the same, through their file system.
TEST(DurabilityTest, AFolderThatCannotBeReadIsFlushedAllTheSame) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows has no such modes";
  if (geteuid() != 0) GTEST_SKIP() << "the run as another user needs the superuser";
  TempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
  write_file(dir.file("a.raw"), slice_file(samples_of(3)));
  ASSERT_EQ(0, chmod(dir.file("a.raw").c_str(), 0644));
  ASSERT_EQ(0, mkdir(dir.file("box").c_str(), 0300));
  ASSERT_EQ(0, chown(dir.file("box").c_str(), 65533, 65533));
  TempDir copy;
  std::string reason;
  const std::string program =
      copy_for_user(series_program_under_test(), copy.path(), 65533, reason);
  if (program.empty()) GTEST_SKIP() << reason;
  const RunResult result = run_program(program.c_str(), dir.path(),
                                       concat(kWindow, {"-o", "box", "a.raw"}),
                                       as_user(022, 65533, 65533));
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ("", result.err);
  EXPECT_EQ(new_image_of(3), read_file(dir.file("box/a.tga")));
  EXPECT_EQ(std::vector<std::string>{"a.tga"}, names_in(dir.file("box")));
}

// A new image, and one in the place of a symbolic link, which is replaced
// and not followed, take 0666 less the umask.
TEST(DurabilityTest, ANewImageTakesTheUmask) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows has no umask";
  for (const mode_t mask : {027, 0, 077, 022, 0222}) {
    SCOPED_TRACE("umask " + octal(mask));
    TempDir dir;
    for (const char* name : {"new.raw", "link.raw", "dangling.raw"})
      write_file(dir.file(name), slice_file(samples_of(2)));
    write_file(dir.file("target.tga"), earlier_image_of(2));
    ASSERT_EQ(0, chmod(dir.file("target.tga").c_str(), 0600));
    ASSERT_EQ(0, symlink("target.tga", dir.file("link.tga").c_str()));
    ASSERT_EQ(0, symlink("nowhere.tga", dir.file("dangling.tga").c_str()));
    const RunResult result = run_denwin_series(
        dir.path(), concat(kWindow, {"new.raw", "link.raw", "dangling.raw"}), as_user(mask));
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);
    for (const char* image : {"new.tga", "link.tga", "dangling.tga"}) {
      SCOPED_TRACE(image);
      const struct stat info = status_of(dir.file(image));
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(octal(0666 & ~mask), octal(info.st_mode & 07777));
      EXPECT_EQ(new_image_of(2), read_file(dir.file(image)));
    }
    EXPECT_EQ(earlier_image_of(2), read_file(dir.file("target.tga"))) << "the link was followed";
    EXPECT_EQ("0600", octal(status_of(dir.file("target.tga")).st_mode & 07777));
    EXPECT_EQ((std::vector<std::string>{"dangling.raw", "dangling.tga", "link.raw", "link.tga",
                                        "new.raw", "new.tga", "target.tga"}),
              dir.names());
  }
}

// ---------------------------------------------------------------------------
// Signals.

struct StopSignal {
  int number;
  const char* name;
};

const StopSignal kStopSignals[] = {
    {SIGINT, "SIGINT"},       {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
    {SIGALRM, "SIGALRM"},     {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGXCPU, "SIGXCPU"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
};

void PrintTo(const StopSignal& s, std::ostream* out) { *out << s.name; }

// In the child, before the program starts: none of the stop signals is
// ignored or held, whatever the test was started with, and a signal that
// dumps core dumps none.
void default_signals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigset_t set;
  sigemptyset(&set);
  for (const StopSignal& s : kStopSignals) {
    sigaction(s.number, &action, nullptr);
    sigaddset(&set, s.number);
  }
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
}

// Makes the system refuse unnamed temporaries (O_TMPFILE) to this process
// and its children, as a file system without them does: the program falls
// back on named ones.  False where that cannot be done.
bool refuse_unnamed_temporaries() {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  constexpr std::uint32_t kArch = 0;
#endif
  if (kArch == 0) return false;
  constexpr std::uint32_t kTmpfile = O_TMPFILE & ~O_DIRECTORY;
  constexpr std::uint32_t kRefused = SECCOMP_RET_ERRNO | EOPNOTSUPP;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef SYS_openat2
      // openat2 passes its flags in memory, which a filter cannot read.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
#endif
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpfile, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kRefused),
#ifdef SYS_open
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpfile, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kRefused),
#endif
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return set_seccomp_filter(filter, static_cast<unsigned short>(sizeof filter / sizeof filter[0]));
}

// Whether a child of this process can be made to refuse O_TMPFILE, and
// does refuse it then.
bool can_refuse_unnamed_temporaries(const std::string& folder) {
  return holds_in_child([&folder] {
    if (!refuse_unnamed_temporaries()) return false;
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    return fd < 0 && errno == EOPNOTSUPP;
  });
}

class StopSignalTest : public ::testing::TestWithParam<StopSignal> {};

// A long series, stopped at a random moment: before the first image is in
// place, or just after a random one is.
TEST_P(StopSignalTest, LeavesNoTemporaryAndEveryImageWhole) {
  if (const std::string why = why_no_signal_stops(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kImages = 3000;
  const StopSignal stop = GetParam();
  TempDir dir;
  const Bytes new_image = model_targa(samples_of(3), -1024, 3071);
  const Bytes earlier(70000, 0xEE);
  write_file(dir.file("slice"), slice_file(samples_of(3)));
  write_file(dir.file("earlier"), earlier);
  const ino_t earlier_inode = status_of(dir.file("earlier")).st_ino;
  ASSERT_EQ(0, mkdir(dir.file("in").c_str(), 0755));
  const std::vector<std::string> names = linked_copies(dir, "slice", "in/s", kImages);
  std::vector<std::string> images;
  for (int i = 0; i < kImages; ++i) images.push_back("out/s" + std::to_string(i) + ".tga");
  const std::uint32_t seed = test_seed();
  SCOPED_TRACE(seed_setting(seed));
  std::mt19937 random(seed);
  const bool refusable = can_refuse_unnamed_temporaries(dir.path());
  if (!refusable)
    std::printf("the system cannot be made to refuse O_TMPFILE here: named temporaries untested\n");
  for (const bool named_temporaries : {false, true}) {
    if (named_temporaries && !refusable) continue;
    SCOPED_TRACE(named_temporaries ? "O_TMPFILE refused" : "O_TMPFILE as the system has it");
    // A moment that comes after the run has ended proves nothing: another.
    bool stopped = false;
    for (int attempt = 0; attempt < 5 && !stopped; ++attempt) {
      // Every image the earlier one, as hard links.
      shell("rm -rf " + shell_word(dir.file("out")));
      ASSERT_EQ(0, mkdir(dir.file("out").c_str(), 0755));
      for (const std::string& image : images)
        ASSERT_EQ(0, link(dir.file("earlier").c_str(), dir.file(image).c_str()));
      RunOptions options;
      options.in_child = [named_temporaries] {
        default_signals();
        if (named_temporaries && !refuse_unnamed_temporaries())
          fail_in_child("refusing unnamed temporaries");
      };
      const bool early = random() % 5 == 0;
      const int image = static_cast<int>(random() % (kImages - 100));
      const int pause_us = static_cast<int>(random() % (early ? 50000 : 2000));
      const std::string moment = early ? std::to_string(pause_us) + " µs after the start"
                                       : std::to_string(pause_us) + " µs after image " +
                                             std::to_string(image) + " is in place";
      SCOPED_TRACE(moment);
      SeriesProcess run(dir.path(), concat(kWindow, concat({"-j8", "-o", "out"}, names)), options);
      if (!early) {
        const std::string path = dir.file(images[image]);
        struct stat info {};
        while (run.running() && (lstat(path.c_str(), &info) != 0 || info.st_ino == earlier_inode))
          std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
      run.send(stop.number);
      const RunResult result = run.wait();

      int replaced = 0;
      int wrong = 0;
      for (const std::string& image_name : images) {
        struct stat info {};
        if (lstat(dir.file(image_name).c_str(), &info) == 0 && info.st_ino == earlier_inode)
          continue;
        ++replaced;
        if (read_file(dir.file(image_name)) != new_image) ++wrong;
      }
      EXPECT_EQ(earlier, read_file(dir.file("earlier"))) << "the earlier image was written through";
      EXPECT_EQ(0, wrong) << "images of " << replaced
                          << " replaced are neither the earlier nor the new one";
      EXPECT_EQ(std::vector<std::string>{}, hidden_names(dir.file("out")));
      EXPECT_EQ(std::vector<std::string>{}, hidden_names(dir.file("in")));
      EXPECT_EQ(images.size(), names_in(dir.file("out")).size());
      if (result.status == 0 && replaced == kImages) {
        std::printf("%s, %s: the run had ended\n", stop.name, moment.c_str());
        continue;
      }
      stopped = true;
      EXPECT_EQ(128 + stop.number, result.status) << result.err;
      // What is on the disk, counted as the run saw it; a signal before the
      // program has set its handler ends it at once, saying nothing.
      const std::string counted = "denwin-series: stopped: " + std::to_string(replaced) +
                                  " files finished, 0 failed, " +
                                  std::to_string(kImages - replaced) + " not started or cut short\n";
      const std::string err = without_emulator_lines(result.err);
      if (replaced == 0 && err.empty())
        std::printf("%s, %s: stopped before the run began\n", stop.name, moment.c_str());
      else
        EXPECT_EQ(counted, err);
      std::printf("%s, %s: %d of %d images replaced\n", stop.name, moment.c_str(), replaced,
                  kImages);
    }
    EXPECT_TRUE(stopped) << "every moment came after the run had ended";
  }
}

INSTANTIATE_TEST_SUITE_P(DurabilityTest, StopSignalTest, ::testing::ValuesIn(kStopSignals),
                         [](const ::testing::TestParamInfo<StopSignal>& info) {
                           return std::string(info.param.name);
                         });

// Standard output is a pipe whose reader has gone, as in `... | head -1`:
// SIGPIPE ends nothing, every image is written, the run fails.
TEST(DurabilityTest, AReaderThatLeavesEndsNothing) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows has no SIGPIPE";
  TempDir dir;
  write_file(dir.file("slice"), slice_file(samples_of(4)));
  const std::vector<std::string> names = linked_copies(dir, "slice", "s", 300);
  RunOptions unread;
  unread.stdout_unread = true;
  unread.in_child = default_signals;
  const RunResult result =
      run_denwin_series(dir.path(), concat(kWindow, concat({"-j8", "-s"}, names)), unread);
  EXPECT_EQ(1, result.status);
  EXPECT_EQ(kProgram + "standard output: cannot write: Broken pipe\n", result.err);
  int wrong = 0;
  for (int i = 0; i < 300; ++i)
    wrong += read_file(dir.file("s" + std::to_string(i) + ".tga")) != new_image_of(4);
  EXPECT_EQ(0, wrong) << "images of 300 not written";
  EXPECT_EQ(std::vector<std::string>{}, hidden_names(dir.path()));
}

// A limit on the size of a file fails each image that goes past it, with
// the system's reason; SIGXFSZ ends nothing.
TEST(DurabilityTest, AFileSizeLimitFailsEachImageAndEndsNothing) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows has no limit on a file's size";
  TempDir dir;
  for (const char* name : {"a.raw", "b.raw", "c.raw"})
    write_file(dir.file(name), slice_file(samples_of(5)));
  write_file(dir.file("b.tga"), earlier_image_of(5));
  RunOptions limited;
  limited.in_child = [] {
    default_signals();
    const rlimit limit{30000, 30000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fail_in_child("limiting the file size");
  };
  const RunResult result =
      run_denwin_series(dir.path(), concat(kWindow, {"-j2", "a.raw", "b.raw", "c.raw"}), limited);
  EXPECT_EQ(1, result.status);
  EXPECT_EQ(kProgram + "a.raw: cannot write a.tga: File too large\n" + kProgram +
                "b.raw: cannot write b.tga: File too large\n" + kProgram +
                "c.raw: cannot write c.tga: File too large\n",
            result.err);
  EXPECT_EQ(earlier_image_of(5), read_file(dir.file("b.tga")));
  EXPECT_EQ((std::vector<std::string>{"a.raw", "b.raw", "b.tga", "c.raw"}), dir.names());
}

}  // namespace
}  // namespace denwin_test
