#include "platform/platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace denwin::platform {

namespace {

// The volume serial number and file index of an open file, the identity
// Windows keeps for a file whatever its name or link.
FileIdentity identity_from(HANDLE file) {
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION info;
  if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info))
    return identity;
  identity.known = true;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return identity;
}

HANDLE os_handle(Handle handle) { return reinterpret_cast<HANDLE>(_get_osfhandle(handle)); }

bool is_disk_file(Handle handle) { return GetFileType(os_handle(handle)) == FILE_TYPE_DISK; }

}  // namespace

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

// Windows raises no signal for a failed write.
void ignore_write_signals() {}

bool open_input(const char* name, Handle& handle, FileIdentity& identity) {
  const int fd = _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return false;
  struct _stat64 info;
  if (_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) == _S_IFDIR) {
    _close(fd);
    return false;
  }
  handle = fd;
  identity = identity_from(os_handle(fd));
  return true;
}

bool identity_of(const char* name, FileIdentity& identity) {
  // No access asked: enough to read the file's identity, and it opens
  // folders too.
  const HANDLE file = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  identity = identity_from(file);
  CloseHandle(file);
  return identity.known;
}

bool open_output(const char* name, const FileIdentity& input, Handle& handle) {
  const int fd = _open(name, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  bool usable = !same_file(identity_from(os_handle(fd)), input);
  if (usable && is_disk_file(fd)) usable = _chsize_s(fd, 0) == 0;
  if (!usable) {
    _close(fd);
    return false;
  }
  handle = fd;
  return true;
}

bool seek_from_start(Handle handle, std::int64_t offset) {
  // Seeking a pipe or a console gives no error on Windows, only nonsense.
  return is_disk_file(handle) && _lseeki64(handle, offset, SEEK_SET) == offset;
}

long read_some(Handle handle, void* data, std::size_t size) {
  const unsigned chunk = size > 0x40000000 ? 0x40000000u : static_cast<unsigned>(size);
  return _read(handle, data, chunk);
}

bool write_all(Handle handle, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const unsigned chunk = size > 0x40000000 ? 0x40000000u : static_cast<unsigned>(size);
    const int n = _write(handle, next, chunk);
    if (n <= 0) return false;
    next += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool close_file(Handle handle) { return _close(handle) == 0; }

// GCC for 64-bit Windows keeps 32-byte vectors in stack slots it cannot
// align (the system aligns the stack to 16 bytes only), so code built for
// AVX2 may fault here; the 16-byte kernels serve instead.
bool avx2_usable() { return false; }

}  // namespace denwin::platform
