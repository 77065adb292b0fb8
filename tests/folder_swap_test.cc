// A folder on the images' path swapped for a link while denwin-series runs:
// every image still goes into the folder that the run checked, and no file
// anywhere else is made or changed.  The swap is made by an unprivileged
// user of a shared sticky folder (the user is made for the test and removed
// after it), and by the same root that runs the program.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "series_cases.h"
#include "binary_fixture.h"
#include "test_files.h"

namespace denwin_test {
namespace {

// A user made for one test with useradd, with a group of its own, and
// removed with userdel when the test ends.
class ScratchUser {
 public:
  ScratchUser() {
    if (geteuid() != 0) {
      reason_ = "only root can make a user for the test";
      return;
    }
    if (access("/usr/sbin/useradd", X_OK) != 0 && access("/sbin/useradd", X_OK) != 0) {
      reason_ = "no useradd to make a user with";
      return;
    }
    name_ = "dwswap" + std::to_string(getpid());
    // Another test may hold the lock on /etc/passwd for a moment.
    const std::string add =
        "useradd --system --no-create-home --user-group --shell /usr/sbin/nologin " + name_ +
        " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 50 && !made_; ++attempt) {
      made_ = std::system(add.c_str()) == 0;
      if (!made_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!made_) {
      reason_ = "useradd " + name_ + " failed";
      return;
    }
    const passwd* entry = getpwnam(name_.c_str());
    if (entry == nullptr) {
      reason_ = "useradd made no " + name_;
      return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
  }
  ~ScratchUser() {
    if (!made_) return;
    const std::string remove = "userdel " + name_ + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (std::system(remove.c_str()) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ScratchUser(const ScratchUser&) = delete;
  ScratchUser& operator=(const ScratchUser&) = delete;

  bool usable() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  std::string name_;
  std::string reason_;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// Runs `step` in a child as user `uid` (or as this process's user for
// uid 0); "" when it succeeded, else what failed.
std::string as_user(uid_t uid, gid_t gid, const std::function<const char*()>& step) {
  int report[2];
  if (pipe(report) != 0) return "pipe";
  const pid_t child = fork();
  if (child < 0) return "fork";
  if (child == 0) {
    close(report[0]);
    const char* failed = nullptr;
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
      failed = "becoming the user";
    if (failed == nullptr) failed = step();
    if (failed != nullptr) {
      char line[256];
      const int n = std::snprintf(line, sizeof line, "%s: %s", failed, std::strerror(errno));
      if (write(report[1], line, static_cast<std::size_t>(n)) < 0) _exit(2);
      _exit(1);
    }
    _exit(0);
  }
  close(report[1]);
  std::string said;
  char buffer[256];
  ssize_t n;
  while ((n = read(report[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return said.empty() ? "the child failed" : said;
}

struct FileState {
  std::string kind;  // "file", "folder", "link -> target", "other"
  unsigned mode = 0;
  uid_t owner = 0;
  std::optional<Bytes> bytes;
  bool operator==(const FileState& o) const {
    return kind == o.kind && mode == o.mode && owner == o.owner && bytes == o.bytes;
  }
};

// Every file and folder below `root`, but the folders named in `skip`
// (relative names), with what each is and holds.
void walk(const std::string& root, const std::string& relative,
          const std::vector<std::string>& skip, std::map<std::string, FileState>& into) {
  for (const std::string& name : names_in(relative.empty() ? root : root + "/" + relative)) {
    const std::string here = relative.empty() ? name : relative + "/" + name;
    if (std::find(skip.begin(), skip.end(), here) != skip.end()) continue;
    const std::string full = root + "/" + here;
    struct stat info;
    if (lstat(full.c_str(), &info) != 0) continue;
    FileState state;
    state.mode = info.st_mode & 07777;
    state.owner = info.st_uid;
    if (S_ISLNK(info.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(full.c_str(), target, sizeof target);
      state.kind = "link -> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISDIR(info.st_mode)) {
      state.kind = "folder";
      into[here] = state;
      walk(root, here, skip, into);
      continue;
    } else if (S_ISREG(info.st_mode)) {
      state.kind = "file";
      state.bytes = read_file(full);
    } else {
      state.kind = "other";
    }
    into[here] = state;
  }
}

std::string describe(const std::map<std::string, FileState>& files) {
  std::string text;
  for (const auto& [name, state] : files) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", state.mode);
    text += name + " " + state.kind + " " + mode + " uid " + std::to_string(state.owner) +
            (state.bytes ? " " + std::to_string(state.bytes->size()) + " bytes" : "") + "\n";
  }
  return text;
}

const Bytes kVictimImage(3000, 0xA5);

// Who swaps the folder: a user made for the test, or root itself.
enum class Swapper { kUser, kRoot };

class FolderSwap : public FolderTest, public ::testing::WithParamInterface<Swapper> {
 protected:
  void SetUp() override {
    if (testing_windows_build()) GTEST_SKIP() << "the test swaps folders for symbolic links, as POSIX has them";
    if (GetParam() == Swapper::kUser) {
      user_.emplace();
      if (!user_->usable()) GTEST_SKIP() << user_->reason();
      uid_ = user_->uid();
      gid_ = user_->gid();
    }
    // The user must reach the shared folder: the test's folder open to
    // all for searching, a shared sticky folder in it, the user's own
    // folder in that, and the output folder the user made.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0711));
    ASSERT_EQ(0, mkdir(dir.file("drop").c_str(), 0777));
    ASSERT_EQ(0, chmod(dir.file("drop").c_str(), 01777));
    ASSERT_EQ(0, mkdir(dir.file("victim").c_str(), 0700));
    write_file(dir.file("victim/b.tga"), kVictimImage);
    write_file(dir.file("victim/c.tga"), kVictimImage);
    ASSERT_EQ(0, chmod(dir.file("victim/b.tga").c_str(), 0600));
    const std::string drop_u = dir.file("drop/u");
    const std::string failed = as_user(uid_, gid_, [&]() -> const char* {
      if (mkdir(drop_u.c_str(), 0755) != 0) return "mkdir drop/u";
      if (mkdir((drop_u + "/out").c_str(), 0777) != 0) return "mkdir drop/u/out";
      if (chmod((drop_u + "/out").c_str(), 0777) != 0) return "chmod drop/u/out";
      return nullptr;
    });
    if (!failed.empty()) {
      if (GetParam() == Swapper::kUser)
        GTEST_SKIP() << "the user cannot make its folders below " << dir.path() << ": " << failed;
      FAIL() << failed;
    }
  }

  // Swaps drop/u/out for a link to the victim folder, as the swapper.
  void swap() {
    const std::string out = dir.file("drop/u/out");
    const std::string old = dir.file("drop/u/out.old");
    const std::string victim = dir.file("victim");
    EXPECT_EQ("", as_user(uid_, gid_, [&]() -> const char* {
                if (rename(out.c_str(), old.c_str()) != 0) return "rename drop/u/out";
                if (symlink(victim.c_str(), out.c_str()) != 0) return "symlink drop/u/out";
                return nullptr;
              }));
  }

  static bool is_link(const std::string& name) {
    struct stat info;
    return lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  }

  // Everything outside the folder that the run checked (drop/u/out until
  // the swap, drop/u/out.old after it) and the link put in its place.
  std::map<std::string, FileState> outside() {
    std::map<std::string, FileState> files;
    walk(dir.path(), "", {"drop/u/out.old", "drop/u/out"}, files);
    return files;
  }

  std::optional<ScratchUser> user_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// The run waits on a FIFO, its second input, after its first image is in
// place: the folder is swapped then, and the images of the FIFO and of the
// file after it still go into the folder checked.
TEST_P(FolderSwap, WhileTheRunWaitsOnAPipe) {
  const Bytes input = slice_file(every_sample());
  const Bytes image = model_targa(every_sample(), 0, 255);
  write_file(dir.file("a.raw"), input);
  write_file(dir.file("c.raw"), input);
  ASSERT_EQ(0, mkfifo(dir.file("b.raw").c_str(), 0600));

  SeriesProcess run(dir.path(), {"-j1", "-o", "drop/u/out", "a.raw", "b.raw", "c.raw"});
  // a.raw's image is renamed before the FIFO is opened, and the FIFO's
  // image cannot be begun before it is written: once the first image is
  // in place the run waits in the FIFO's open, or is on its way there.
  bool first = false;
  for (int i = 0; i < 6000 && !first; ++i) {
    first = read_file(dir.file("drop/u/out/a.tga")).has_value();
    if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(first) << "the first image was never written";
  const auto before = outside();
  swap();
  ASSERT_TRUE(is_link(dir.file("drop/u/out")));
  const auto& expected = before;
  const int fd = open(dir.file("b.raw").c_str(), O_WRONLY);
  ASSERT_LE(0, fd);
  ASSERT_EQ(static_cast<ssize_t>(input.size()), write(fd, input.data(), input.size()));
  close(fd);
  const RunResult result = run.wait();

  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ("", result.err);
  const auto after = outside();
  EXPECT_EQ(describe(expected), describe(after)) << "a file outside the checked folder changed";
  EXPECT_TRUE(expected == after);
  EXPECT_EQ(kVictimImage, read_file(dir.file("victim/b.tga")));
  EXPECT_EQ((std::vector<std::string>{"b.tga", "c.tga"}), names_in(dir.file("victim")));
  EXPECT_EQ((std::vector<std::string>{"a.tga", "b.tga", "c.tga"}),
            names_in(dir.file("drop/u/out.old")));
  for (const char* name : {"a.tga", "b.tga", "c.tga"})
    EXPECT_EQ(image, read_file(dir.file("drop/u/out.old/") + name)) << name;
}

// The folder is swapped at once after the first image appears, while the
// threads go on converting: wherever the swap falls, nothing lands outside
// the folder checked, and every image is in it.
TEST_P(FolderSwap, WhileTheThreadsConvert) {
  const Bytes input = slice_file(every_sample());
  std::vector<std::string> args = {"-j4", "--format=pgm", "-o", "drop/u/out"};
  constexpr int kSlices = 200;
  for (int i = 0; i < kSlices; ++i) {
    const std::string name = "s" + std::to_string(1000 + i) + ".raw";
    write_file(dir.file(name), input);
    args.push_back(name);
  }
  for (int i = 0; i < kSlices; i += 7)
    write_file(dir.file("victim/s" + std::to_string(1000 + i) + ".pgm"), kVictimImage);
  const auto before = outside();
  SeriesProcess run(dir.path(), args);
  bool first = false;
  for (int i = 0; i < 60000 && !first; ++i) {
    first = !names_in(dir.file("drop/u/out")).empty();
    if (!first) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  swap();
  const RunResult result = run.wait();
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ("", result.err);
  EXPECT_TRUE(is_link(dir.file("drop/u/out")));
  const auto after = outside();
  const auto& expected = before;
  EXPECT_EQ(describe(expected), describe(after)) << "a file outside the checked folder changed";
  EXPECT_TRUE(expected == after);
  EXPECT_EQ(static_cast<std::size_t>(kSlices), names_in(dir.file("drop/u/out.old")).size());
}

INSTANTIATE_TEST_SUITE_P(SeriesBinaryTest, FolderSwap,
                         ::testing::Values(Swapper::kUser, Swapper::kRoot),
                         [](const auto& info) {
                           return info.param == Swapper::kUser ? "ByAnotherUser" : "ByRoot";
                         });

}  // namespace
}  // namespace denwin_test
