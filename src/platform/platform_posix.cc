/*
 * Answers the platform calls on POSIX systems: files and folders, flushing, limits, cores and
 * signals. Failures come back mostly as false or -1 with the reason in errno, so errno is saved
 * across clean-up calls that could overwrite it. The free functions that take a Folder first pass
 * through usable and then go by the folder's descriptor, so they reach the folder that was opened
 * even after its path has been renamed or replaced. The stop handler does no more than set an
 * atomic flag, which the reading functions look at when a signal interrupts them.
 */
#include "platform/platform.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace denwin::platform {

namespace {

// Device and inode number together identify a file whatever path led to it. st_rdev has meaning
// for device files alone, so look at is_device before using device_number.
FileIdentity identity_from(const struct stat& info) {
  FileIdentity identity;
  identity.known = true;
  identity.volume = static_cast<std::uint64_t>(info.st_dev);
  identity.index = static_cast<std::uint64_t>(info.st_ino);
  identity.is_device = S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode);
  identity.device_number = static_cast<std::uint64_t>(info.st_rdev);
  return identity;
}

// The callers fill info with stat or fstat, so links have already been followed; sockets are among
// what is left for kOther.
FileKind kind_from(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(info.st_mode)) return FileKind::kFolder;
  if (S_ISFIFO(info.st_mode)) return FileKind::kPipe;
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return FileKind::kDevice;
  return FileKind::kOther;
}

// The descriptor an open call gave as the handle; false, errno as the call
// left it, when it gave none.
bool opened(int fd, Handle& handle) {
  if (fd < 0) return false;
  handle = fd;
  return true;
}

}  // namespace

// With these ignored, a write to a pipe without a reader fails with EPIPE, and one past the file
// size limit with EFBIG, instead of ending the process.
void ignore_write_signals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

// With O_NONBLOCK, opening a FIFO that has no writer returns at once. The flag stays on the
// descriptor, so a later read may give EAGAIN: read_some hands that on as -1, while
// read_some_or_stop polls again.
bool open_for_reading(const char* name, Handle& handle, bool without_waiting) {
  return opened(::open(name, O_RDONLY | O_CLOEXEC | (without_waiting ? O_NONBLOCK : 0)), handle);
}

// Without O_TRUNC an existing file keeps its bytes until cut_to_zero, so the caller can first look
// at what it has opened. The umask narrows 0666.
bool open_for_writing(const char* name, Handle& handle) {
  return opened(::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666), handle);
}

bool identity_of(const char* name, FileIdentity& identity) {
  struct stat info;
  if (stat(name, &info) != 0) return false;
  identity = identity_from(info);
  return true;
}

FileIdentity open_file_identity(Handle handle) {
  struct stat info;
  return fstat(handle, &info) == 0 ? identity_from(info) : FileIdentity{};
}

bool kind_of(Handle handle, FileKind& kind) {
  struct stat info;
  if (fstat(handle, &info) != 0) return false;
  kind = kind_from(info);
  return true;
}

bool describe(Handle handle, OpenFile& file) {
  struct stat info;
  if (fstat(handle, &info) != 0) return false;
  file.kind = kind_from(info);
  file.identity = identity_from(info);
  // sized tells an empty regular file (true, 0) from a pipe or device (false, 0), whose st_size is
  // not a length to rely on.
  file.sized = S_ISREG(info.st_mode);
  file.size = file.sized ? static_cast<std::int64_t>(info.st_size) : 0;
  return true;
}

Handle standard_input() { return STDIN_FILENO; }

bool cut_to_zero(Handle handle) { return ftruncate(handle, 0) == 0; }

bool seek_from_start(Handle handle, std::int64_t offset) {
  return lseek(handle, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

// One successful read ends the loop, so fewer bytes than size may arrive; 0 is the end of the
// input.
long read_some(Handle handle, void* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(handle, data, size);
    if (n >= 0) return static_cast<long>(n);
    // A read cut short by a stop signal is not taken up again.
    if (errno != EINTR || stop_signal() != 0) return -1;
  }
}

// The count returned may be less than size; the caller has to go on from there.
long write_some(Handle handle, const void* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::write(handle, data, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool close_file(Handle handle) { return ::close(handle) == 0; }

bool avx2_usable() {
#if defined(__x86_64__) && defined(__GNUC__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// Large buffers that are freed and allocated again would otherwise return to the kernel and have
// their pages faulted in anew. Setting these values also switches off glibc's own adjustment of
// the threshold.
void keep_freed_memory() {
#if defined(__GLIBC__)
  // Blocks below 32 MiB come from the heaps, which keep up to 64 MiB free.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

namespace {
// Recorded by reserve_standard_streams, since once /dev/null sits on descriptor 0 the closed state
// can no longer be seen. It is a plain bool, so it must be set before other threads read it.
bool input_was_closed = false;
}  // namespace

bool standard_input_closed() { return input_was_closed; }

// Has to run before other files are opened: open takes the lowest free number, so with descriptor
// 1 closed an output file could become standard output and receive printed text.
void reserve_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == 0) input_was_closed = true;
    // Read-only for all three, so that a write to a stream that was closed still fails with EBADF
    // instead of vanishing.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    // The lowest free number is normally fd itself, and then nothing is left to do. It differs
    // when, for instance, the open for a lower number failed; dup2 then moves it into place and
    // the spare is closed.
    if (null_fd < 0 || null_fd == fd) continue;
    dup2(null_fd, fd);
    ::close(null_fd);
  }
}

// The slash is counted, so name plus this length is the leaf: "out/a.tga" gives 4, "a.tga" gives 0
// and "/a.tga" gives 1.
std::size_t folder_length(const char* name) {
  const char* last = std::strrchr(name, '/');
  return last == nullptr ? 0 : static_cast<std::size_t>(last - name) + 1;
}

bool is_folder(const char* name) {
  struct stat info;
  if (stat(name, &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return true;
  // stat succeeded and so left no reason in errno; the caller gets one here.
  errno = ENOTDIR;
  return false;
}

// kMissing covers any failure of stat, also a folder on the way that may not be searched.
FileKind kind_of(const char* name) {
  struct stat info;
  return stat(name, &info) == 0 ? kind_from(info) : FileKind::kMissing;
}

// One stat serves both answers, so kind and identity belong to the same file. The identity is
// reset first so that a missing file does not keep an earlier one.
FileKind kind_of(const char* name, FileIdentity& identity) {
  struct stat info;
  identity = FileIdentity{};
  if (stat(name, &info) != 0) return FileKind::kMissing;
  identity = identity_from(info);
  return kind_from(info);
}

// Finds the mount whose device number matches the file's and returns its type, or "" when nothing
// can be learned. For a file on device 98:0 the sample line below gives "ext3".
std::string file_system_of(const char* name) {
  struct stat info;
  if (stat(name, &info) != 0) return "";
  // Linux's table: "36 35 98:0 /mnt1 /mnt/parent rw shared:1 - ext3 /dev/root rw",
  // the device third, the type after the lone "-".
  std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
  if (table == nullptr) return "";
  const std::string device =
      std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
  std::string type;
  char* line = nullptr;
  std::size_t capacity = 0;
  while (type.empty() && getline(&line, &capacity, table) > 0) {
    std::vector<std::string> words;
    // Splits at blanks. A space inside a path is written as \040 in this table, so it does not
    // shift the fields.
    for (const char* at = line; *at != '\0';) {
      const std::size_t blank = std::strcspn(at, " \n");
      if (blank > 0) words.emplace_back(at, blank);
      at += blank;
      if (*at != '\0') ++at;
    }
    if (words.size() < 3 || words[2] != device) continue;
    // The search starts at the fourth word because the number of optional fields, such as
    // "shared:1", varies; the size check above keeps begin() + 3 within the vector.
    const auto separator = std::find(words.begin() + 3, words.end(), "-");
    if (separator != words.end() && separator + 1 != words.end()) type = *(separator + 1);
  }
  // getline reuses and enlarges one buffer for the whole loop, so it is freed once, here.
  std::free(line);
  std::fclose(table);
  return type;
}

// O_EXCL fails with EEXIST if the name is taken, even by a dangling link. The file is the owner's
// alone until set_permissions widens it.
bool create_exclusive(const char* name, Handle& handle) {
  return opened(::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600), handle);
}

bool Folder::open(const char* name) {
  close();
  name_ = name;
  // An empty name, which is what a folder_length of 0 leaves of a plain file name, means the
  // current folder.
  const char* path = *name == '\0' ? "." : name;
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  readable_ = fd >= 0;
#ifdef O_PATH
  // A folder that may be written but not read is still reached through
  // the open folder; only its flush differs.
  if (fd < 0 && errno == EACCES) fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  return keep(fd, nullptr, readable_);
}

bool Folder::open_subfolder(const Folder& parent, const char* leaf, bool create,
                            unsigned permissions) {
  close();
  // The joined name opens nothing: the calls below go by the parent's descriptor and leaf. "out"
  // and "out/" both give "out/sub", and an empty parent name gives "sub".
  name_ = parent.name_;
  if (!name_.empty() && name_.back() != '/') name_ += '/';
  name_ += leaf;
  if (!parent.is_open()) {
    // The parent's own failure is passed down, so the caller learns why the chain broke; EBADF
    // stands for a parent with no recorded failure.
    error_ = parent.error_ != 0 ? parent.error_ : EBADF;
    errno = error_;
    return false;
  }
  // EEXIST is accepted here because the open that follows decides whether what is there is a real
  // folder. The umask narrows the permissions.
  if (create && mkdirat(parent.descriptor_, leaf, static_cast<mode_t>(permissions & 07777)) != 0 &&
      errno != EEXIST) {
    error_ = errno;
    return false;
  }
  // O_NOFOLLOW: a link where the subfolder should be fails with ELOOP.
  int fd = ::openat(parent.descriptor_, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  readable_ = fd >= 0;
#ifdef O_PATH
  if (fd < 0 && errno == EACCES)
    fd = ::openat(parent.descriptor_, leaf, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
#endif
  if (fd < 0) {
    error_ = errno;
    // O_DIRECTORY speaks first: a link says ENOTDIR, which is ELOOP here.
    struct stat info;
    if (error_ == ENOTDIR && fstatat(parent.descriptor_, leaf, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode))
      error_ = ELOOP;
    // The fstatat above may have changed errno, so it is set again to agree with error_.
    errno = error_;
    return false;
  }
  return keep(fd, nullptr, readable_);
}

// Resetting to -1 makes a second call harmless: the system may by then have given the old number
// to another file.
void Folder::close() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  opened_ = false;
}

FileIdentity Folder::identity() const {
  struct stat info;
  if (!opened_ || fstat(descriptor_, &info) != 0) return FileIdentity{};
  return identity_from(info);
}

namespace {

// The folder's descriptor, or false with the reason its open failed.
bool usable(const Folder& folder) {
  if (folder.is_open()) return true;
  errno = folder.error() != 0 ? folder.error() : EBADF;
  return false;
}

}  // namespace

bool create_exclusive(const Folder& folder, const char* leaf, Handle& handle) {
  if (!usable(folder)) return false;
  return opened(::openat(folder.descriptor(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600),
                handle);
}

// The file has no name and disappears when its last descriptor is closed, unless give_name links
// it first. O_EXCL is left out because with O_TMPFILE it would forbid that link.
bool create_unnamed(const Folder& folder, Handle& handle) {
  if (!usable(folder)) return false;
#if defined(__linux__) && defined(O_TMPFILE)
  return opened(::openat(folder.descriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600), handle);
#else
  (void)handle;
  errno = EOPNOTSUPP;
  return false;
#endif
}

// Links the nameless file into the folder. An existing leaf is not replaced: linkat then fails
// with EEXIST.
bool give_name(Handle handle, const Folder& folder, const char* leaf) {
  if (!usable(folder)) return false;
#if defined(__linux__) && defined(O_TMPFILE)
  // Naming the descriptor itself needs a privilege (ENOENT without it);
  // its entry in /proc does not.
  if (linkat(handle, "", folder.descriptor(), leaf, AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", handle);
  // The /proc entry is itself a link, so AT_SYMLINK_FOLLOW is needed to reach the open file; for
  // handle 7 the path is "/proc/self/fd/7".
  if (linkat(AT_FDCWD, path, folder.descriptor(), leaf, AT_SYMLINK_FOLLOW) == 0) return true;
  const int reason = errno;
  // ENOENT: the folder has been removed, or there is no /proc to reach
  // the file by, which alone means that such files cannot be named here.
  struct stat info;
  // lstat looks at the /proc entry itself. If it exists, the ENOENT came from the folder and is
  // reported unchanged; if not, EOPNOTSUPP tells the caller to work without nameless files.
  if (reason == ENOENT && lstat(path, &info) != 0 && errno == ENOENT) {
    errno = EOPNOTSUPP;
    return false;
  }
  errno = reason;
  return false;
#else
  (void)handle;
  (void)leaf;
  errno = EOPNOTSUPP;
  return false;
#endif
}

// Both names lie in one folder, so `to` is replaced in a single step, with no moment at which the
// name is missing.
bool rename_replacing(const Folder& folder, const char* from, const char* to) {
  if (!usable(folder)) return false;
  return ::renameat(folder.descriptor(), from, folder.descriptor(), to) == 0;
}

bool remove_file(const Folder& folder, const char* leaf) {
  if (!usable(folder)) return false;
  return ::unlinkat(folder.descriptor(), leaf, 0) == 0;
}

bool identity_of(const Folder& folder, const char* leaf, FileIdentity& identity, bool follow) {
  if (!usable(folder)) return false;
  struct stat info;
  if (fstatat(folder.descriptor(), leaf, &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  identity = identity_from(info);
  return true;
}

// Names are packed one after another, each with its closing NUL: "a" and "bc" make five bytes.
// Exactly `most` names are accepted, one more gives E2BIG, and after a failure names may hold part
// of the listing.
bool names_in(const Folder& folder, std::size_t most, std::string& names) {
  if (!usable(folder)) return false;
  // A descriptor of its own for the listing, which the folder's own (one
  // that may not be read) could not give.
  const int fd = ::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the listing owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    const int reason = errno;
    ::close(fd);
    errno = reason;
    return false;
  }
  names.clear();
  std::size_t count = 0;
  bool listed = true;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // it must be cleared before each call.
    errno = 0;
    const struct dirent* entry = readdir(listing);
    if (entry == nullptr) {
      listed = errno == 0;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (++count > most) {
      errno = E2BIG;
      listed = false;
      break;
    }
    names.append(name, std::strlen(name) + 1);
  }
  // closedir may overwrite the errno that explains a failed listing.
  const int reason = errno;
  closedir(listing);
  errno = reason;
  return listed;
}

namespace {

bool regular_modified(const struct stat& info, std::int64_t& nanos) {
  if (!S_ISREG(info.st_mode)) return false;
#if defined(__APPLE__)
  const struct timespec& when = info.st_mtimespec;
#else
  const struct timespec& when = info.st_mtim;
#endif
  // Widened before the multiplication, so that a 32-bit tv_sec cannot overflow: 2 s and 5 ns give
  // 2000000005.
  nanos = static_cast<std::int64_t>(when.tv_sec) * 1000000000 + when.tv_nsec;
  return true;
}

}  // namespace

bool modified_at(const char* name, std::int64_t& nanos) {
  struct stat info;
  return stat(name, &info) == 0 && regular_modified(info, nanos);
}

// Unlike the version by name, this does not follow a link; a link is not a regular file and gives
// false.
bool modified_at(const Folder& folder, const char* leaf, std::int64_t& nanos) {
  if (!usable(folder)) return false;
  struct stat info;
  return fstatat(folder.descriptor(), leaf, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         regular_modified(info, nanos);
}

void start_write_back(Handle handle) {
#ifdef __linux__
  // Offset 0 and length 0 mean the whole file. This starts the writing without waiting and
  // promises nothing about durability, so its result is dropped and flush_data is still needed.
  sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)handle;
#endif
}

bool flush_data(Handle handle) {
  for (;;) {
#if defined(__APPLE__)
    // On macOS fsync may leave the data in the drive's own cache; F_FULLFSYNC asks the drive to
    // write it out.
    const int done = fcntl(handle, F_FULLFSYNC);
#elif defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    // fdatasync leaves out metadata not needed to read the data back, such as the modification
    // time.
    const int done = fdatasync(handle);
#else
    const int done = fsync(handle);
#endif
    if (done == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Flushing a file does not by itself make its name last; a creation or rename needs this flush of
// the folder after it.
bool flush_folder(const Folder& folder) {
  if (!usable(folder)) return false;
  if (!folder.readable()) {
    errno = EACCES;  // a descriptor that only names the folder cannot flush it
    return false;
  }
  int done;
  while ((done = fsync(folder.descriptor())) != 0 && errno == EINTR) {
  }
  return done == 0;
}

bool flush_file_system_of(const Folder& folder, const char* leaf) {
  if (!usable(folder)) return false;
#ifdef __linux__
  // The file is opened just to tell syncfs which file system to flush. Reading is tried before
  // writing because the permissions may allow only one of them, and O_NONBLOCK keeps a FIFO from
  // blocking the open.
  int fd = ::openat(folder.descriptor(), leaf, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) fd = ::openat(folder.descriptor(), leaf, O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const int done = syncfs(fd);
  const int reason = errno;
  ::close(fd);
  errno = reason;
  return done == 0;
#else
  (void)leaf;
  sync();
  return true;
#endif
}

namespace {

FileMode mode_from(const struct stat& info) {
  FileMode mode;
  mode.regular = S_ISREG(info.st_mode);
  // Set-user-ID, set-group-ID and sticky bits are dropped, as set_permissions drops them too.
  mode.permissions = static_cast<unsigned>(info.st_mode & 0777);
  mode.owner = static_cast<std::uint64_t>(info.st_uid);
  mode.group = static_cast<std::uint64_t>(info.st_gid);
  return mode;
}

}  // namespace

bool mode_of(const Folder& folder, const char* leaf, FileMode& mode) {
  if (!usable(folder)) return false;
  struct stat info;
  if (fstatat(folder.descriptor(), leaf, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  mode = mode_from(info);
  return true;
}

bool mode_of(Handle handle, FileMode& mode) {
  struct stat info;
  if (fstat(handle, &info) != 0) return false;
  mode = mode_from(info);
  return true;
}

// fchmod is not narrowed by the umask, unlike the mode given to open: 0644 is set as 0644.
bool set_permissions(Handle handle, unsigned permissions) {
  return fchmod(handle, static_cast<mode_t>(permissions & 0777)) == 0;
}

bool set_owner(Handle handle, std::uint64_t owner, std::uint64_t group) {
  return fchown(handle, static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0;
}

bool set_group(Handle handle, std::uint64_t group) {
  // An owner of -1 leaves the owner unchanged. A file's owner may without privilege choose a group
  // they belong to, so this can succeed where set_owner is refused.
  return fchown(handle, static_cast<uid_t>(-1), static_cast<gid_t>(group)) == 0;
}

// The mask can be read here only by setting it, so for a moment it is 0 for the whole process;
// call this while no other thread creates files. A mask of 022 gives 0644.
unsigned new_file_permissions() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666u & ~static_cast<unsigned>(mask);
}

std::size_t open_file_limit() {
  struct rlimit limit;
  // An unknown or unlimited soft limit is answered with a finite 1024, so callers can calculate
  // with it.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return 1024;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// An open Folder keeps one descriptor, which counts against open_file_limit.
std::size_t files_per_open_folder() { return 1; }

void raise_open_file_limit(std::size_t wanted) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  rlim_t target = static_cast<rlim_t>(wanted);
  // The soft limit can rise no further than the hard one without privilege: wanted 4096 with soft
  // 1024 and hard 2048 sets 2048. A wish below the present limit changes nothing.
  if (limit.rlim_max != RLIM_INFINITY) target = std::min(target, limit.rlim_max);
  if (target <= limit.rlim_cur) return;
  limit.rlim_cur = target;
  setrlimit(RLIMIT_NOFILE, &limit);  // a refusal leaves the limit as it was
}

bool remove_file(const char* name) { return ::unlink(name) == 0; }

bool regular_file_size(Handle handle, std::int64_t& size) {
  struct stat info;
  if (fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  size = static_cast<std::int64_t>(info.st_size);
  return true;
}

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

bool same_terminal(std::FILE* a, std::FILE* b) {
  struct stat first, second;
  // st_rdev names the terminal device itself, so two streams opened separately on one terminal can
  // still match.
  return is_terminal(a) && is_terminal(b) && fstat(fileno(a), &first) == 0 &&
         fstat(fileno(b), &second) == 0 && first.st_rdev == second.st_rdev;
}

bool writable_now(std::FILE* stream) {
  // A timeout of 0 makes poll answer at once, so a stalled terminal or a full pipe gives false
  // instead of holding up the caller.
  pollfd descriptor{fileno(stream), POLLOUT, 0};
  return poll(&descriptor, 1, 0) == 1 && (descriptor.revents & POLLOUT) != 0;
}

unsigned available_cores() {
#ifdef __linux__
  cpu_set_t set;
  // Counts the cores this process may run on, which can be fewer than the machine has. If the call
  // fails, for instance because the kernel's mask does not fit in cpu_set_t, the online count
  // serves instead.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

namespace {

// The signals that stop a series run.
constexpr int kStopSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                                SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// 0 means that no stop has come; otherwise it holds the number of the latest stop signal, as a
// later one overwrites an earlier one.
std::atomic<int> received_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

extern "C" void note_stop(int signal_number) { received_stop.store(signal_number); }

}  // namespace

void install_stop_handler() {
  for (const int signal_number : kStopSignals) {
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocked write must see the stop
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
      continue;  // for instance SIGINT of a job started in the background
    sigaction(signal_number, &action, nullptr);
  }
}

// Affects the calling thread alone, but threads it starts inherit the mask. Signals sent to the
// process then go to a thread that does not hold them.
void hold_stop_signals(bool held) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kStopSignals) sigaddset(&set, signal_number);
  pthread_sigmask(held ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

int stop_signal() { return received_stop.load(); }

// Waits for input in ppoll, which lets the stop signals in and starts waiting as one step. In a
// plain read, a stop landing between the look at the flag and the read would be noted, yet the
// read could still block.
long read_some_or_stop(Handle handle, void* data, std::size_t size) {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal_number : kStopSignals) sigaddset(&stops, signal_number);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  // A thread that holds the stop signals waits as read_some does.
  if (sigismember(&before, SIGTERM) == 1) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return read_some(handle, data, size);
  }
  // With the stop signals held, a stop that comes after the look at the
  // flag is held until the wait lets it in, and then ends the wait.
  sigset_t waiting = before;
  for (const int signal_number : kStopSignals) sigdelset(&waiting, signal_number);
  long result = -1;
  for (;;) {
    if (stop_signal() != 0) {
      errno = EINTR;
      break;
    }
    pollfd descriptor{handle, POLLIN, 0};
    if (ppoll(&descriptor, 1, nullptr, &waiting) < 0) {
      // Back to the flag: a stop ends the loop there, while any other signal just starts the wait
      // again.
      if (errno == EINTR) continue;
      break;
    }
    // Another reader of the pipe may take the bytes first: the read then
    // waits with the stop signals let in, as ppoll did.
    pthread_sigmask(SIG_SETMASK, &waiting, nullptr);
    const ssize_t n = stop_signal() != 0 ? -1 : ::read(handle, data, size);
    // When the read was skipped because of a stop, errno holds nothing about it, so EINTR is set
    // explicitly. Bytes already read are still returned; the next call then reports the stop.
    const int reason = stop_signal() != 0 && n < 0 ? EINTR : errno;
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    if (n >= 0) {
      result = static_cast<long>(n);
      break;
    }
    errno = reason;
    // EAGAIN means that another reader emptied a non-blocking pipe after the poll, so the wait
    // begins again.
    if (errno != EINTR && errno != EAGAIN) break;
  }
  const int reason = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = reason;
  return result;
}

// Restores the default action and lets the signal in before raising it, so that the parent sees a
// death by that signal. Should the process survive, it exits with the shell's convention: 143 for
// SIGTERM, 128 + 15.
void end_by_signal(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

}  // namespace denwin::platform
