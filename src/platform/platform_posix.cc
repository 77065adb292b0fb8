#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace denwin::platform {

namespace {

FileIdentity identity_from(const struct stat& info) {
  FileIdentity identity;
  identity.known = true;
  identity.volume = static_cast<std::uint64_t>(info.st_dev);
  identity.index = static_cast<std::uint64_t>(info.st_ino);
  identity.is_device = S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode);
  identity.device_number = static_cast<std::uint64_t>(info.st_rdev);
  return identity;
}

}  // namespace

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  if (!a.known || !b.known) return false;
  if (a.volume == b.volume && a.index == b.index) return true;
  return a.is_device && b.is_device && a.device_number == b.device_number;
}

void ignore_write_signals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

bool open_input(const char* name, Handle& handle, FileIdentity& identity) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return false;
  }
  handle = fd;
  identity = identity_from(info);
  return true;
}

bool identity_of(const char* name, FileIdentity& identity) {
  struct stat info;
  if (stat(name, &info) != 0) return false;
  identity = identity_from(info);
  return true;
}

bool open_output(const char* name, const FileIdentity& input, Handle& handle) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat info;
  bool usable = fstat(fd, &info) == 0 && !same_file(identity_from(info), input);
  if (usable && S_ISREG(info.st_mode)) usable = ftruncate(fd, 0) == 0;
  if (!usable) {
    ::close(fd);
    return false;
  }
  handle = fd;
  return true;
}

bool seek_from_start(Handle handle, std::int64_t offset) {
  return lseek(handle, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

long read_some(Handle handle, void* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(handle, data, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

bool write_all(Handle handle, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(handle, next, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    next += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool close_file(Handle handle) { return ::close(handle) == 0; }

bool avx2_usable() {
#if defined(__x86_64__) && defined(__GNUC__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace denwin::platform
