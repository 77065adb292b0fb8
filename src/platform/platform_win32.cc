#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace denwin::platform {

namespace {

// The volume serial number and file identifier of an open file, the
// identity Windows keeps for a file whatever its name or link: the 128-bit
// identifier of FileIdInfo, since the 64-bit file index is not unique on
// ReFS; before Windows 8, which lacks it, the file index.
FileIdentity identity_from(HANDLE file) {
  FileIdentity identity;
  if (file == INVALID_HANDLE_VALUE) return identity;
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
    identity.known = true;
    identity.volume = id.VolumeSerialNumber;
    std::memcpy(&identity.index, id.FileId.Identifier, sizeof identity.index);
    std::memcpy(&identity.index_high, id.FileId.Identifier + sizeof identity.index,
                sizeof identity.index_high);
    return identity;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return identity;
  identity.known = true;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return identity;
}

HANDLE os_handle(Handle handle) { return reinterpret_cast<HANDLE>(_get_osfhandle(handle)); }

bool is_disk_file(Handle handle) { return GetFileType(os_handle(handle)) == FILE_TYPE_DISK; }

}  // namespace

// Windows raises no signal for a failed write.
void ignore_write_signals() {}

bool open_for_reading(const char* name, Handle& handle, bool) {
  const int fd = _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    // A folder cannot be opened at all here; say so, as POSIX does.
    const DWORD attributes = GetFileAttributesA(name);
    if (errno == EACCES && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
      errno = EISDIR;
    return false;
  }
  handle = fd;
  return true;
}

bool open_for_writing(const char* name, Handle& handle) {
  const int fd = _open(name, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  handle = fd;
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

FileIdentity open_file_identity(Handle handle) { return identity_from(os_handle(handle)); }

bool kind_of(Handle handle, FileKind& kind) {
  const DWORD type = GetFileType(os_handle(handle));
  if (type != FILE_TYPE_DISK) {
    kind = type == FILE_TYPE_CHAR ? FileKind::kDevice
           : type == FILE_TYPE_PIPE ? FileKind::kPipe
                                    : FileKind::kOther;
    return true;
  }
  struct _stat64 info;
  if (_fstat64(handle, &info) != 0) return false;
  kind = (info.st_mode & _S_IFMT) == _S_IFDIR ? FileKind::kFolder : FileKind::kRegular;
  return true;
}

bool describe(Handle handle, OpenFile& file) {
  if (!kind_of(handle, file.kind)) return false;
  file.identity = identity_from(os_handle(handle));
  file.sized = file.kind == FileKind::kRegular && regular_file_size(handle, file.size);
  if (!file.sized) file.size = 0;
  return true;
}

Handle standard_input() {
  _setmode(0, _O_BINARY);
  return 0;
}

bool cut_to_zero(Handle handle) { return _chsize_s(handle, 0) == 0; }

bool seek_from_start(Handle handle, std::int64_t offset) {
  // Seeking a pipe or a console gives no error on Windows, only nonsense.
  return is_disk_file(handle) && _lseeki64(handle, offset, SEEK_SET) == offset;
}

long read_some(Handle handle, void* data, std::size_t size) {
  const unsigned chunk = size > 0x40000000 ? 0x40000000u : static_cast<unsigned>(size);
  return _read(handle, data, chunk);
}

long read_some_or_stop(Handle handle, void* data, std::size_t size) {
  return read_some(handle, data, size);
}

long write_some(Handle handle, const void* data, std::size_t size) {
  const unsigned chunk = size > 0x40000000 ? 0x40000000u : static_cast<unsigned>(size);
  return _write(handle, data, chunk);
}

bool close_file(Handle handle) { return _close(handle) == 0; }

// GCC for 64-bit Windows keeps 32-byte vectors in stack slots it cannot
// align (the system aligns the stack to 16 bytes only), so code built for
// AVX2 may fault here; the 16-byte kernels serve instead.
bool avx2_usable() { return false; }

namespace {

// errno for the last failure of a Windows call, so that messages can give
// the same reasons as the C runtime's own calls.
void set_errno_from_last_error() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      errno = ENOENT;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_WRITE_PROTECT:
      errno = EROFS;
      break;
    case ERROR_NOT_SAME_DEVICE:
      errno = EXDEV;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    default:
      errno = EIO;
      break;
  }
}

}  // namespace

void keep_freed_memory() {}

// The C runtime marks descriptors 0 to 2 as open at start-up even when the
// process has no such handle, so no file it opens can take their number.
void reserve_standard_streams() {}

// A process started without a standard input has no handle behind
// descriptor 0.
bool standard_input_closed() {
  const intptr_t handle = _get_osfhandle(0);
  return handle == -1 || handle == -2;
}

std::size_t folder_length(const char* name) {
  std::size_t length = 0;
  for (std::size_t i = 0; name[i] != '\0'; ++i)
    if (name[i] == '/' || name[i] == '\\' || name[i] == ':') length = i + 1;
  return length;
}

bool is_folder(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    set_errno_from_last_error();
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
  errno = ENOTDIR;
  return false;
}

FileKind kind_of(const char* name) {
  const HANDLE file = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileKind::kMissing;
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  if (type == FILE_TYPE_CHAR) return FileKind::kDevice;
  if (type == FILE_TYPE_PIPE) return FileKind::kPipe;
  if (type != FILE_TYPE_DISK) return FileKind::kOther;
  const DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
             ? FileKind::kFolder
             : FileKind::kRegular;
}

FileKind kind_of(const char* name, FileIdentity& identity) {
  identity = FileIdentity{};
  const FileKind kind = kind_of(name);
  if (kind != FileKind::kMissing && !identity_of(name, identity)) identity = FileIdentity{};
  return kind;
}

// Windows has no proc, sysfs or devtmpfs to tell apart.
std::string file_system_of(const char*) { return ""; }

bool create_exclusive(const char* name, Handle& handle) {
  // Shared for deletion, so that an interrupted run can remove the file
  // while a worker still holds it open, as POSIX allows.
  const HANDLE file = CreateFileA(name, GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return false;
  }
  // Without _O_TEXT the descriptor is in binary mode.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
  if (fd < 0) {
    CloseHandle(file);
    DeleteFileA(name);
    errno = EMFILE;
    return false;
  }
  handle = fd;
  return true;
}

// Windows: a folder's handle, opened once and held without
// FILE_SHARE_DELETE, so that nobody can rename or remove the folder while
// the run holds it (a rename of a folder above it is refused too while a
// handle below is open, on NTFS).  The C runtime has no calls relative to
// a handle, and the system's own (NtCreateFile with a root folder, renames
// by FileRenameInfo) are left for now: the calls below go by the folder's
// name joined to the file's, a name that the held handle keeps pointing at
// the folder opened.
namespace {

std::string in_folder(const Folder& folder, const char* leaf) {
  std::string name = folder.name();
  if (!name.empty() && folder_length(name.c_str()) != name.size()) name += '\\';
  return name + leaf;
}

bool usable(const Folder& folder) {
  if (folder.is_open()) return true;
  errno = folder.error() != 0 ? folder.error() : EBADF;
  return false;
}

// Opens a folder's handle for good, refusing to share its deletion;
// `link_too`: a reparse point opens as itself, not what it points at.
HANDLE hold_folder(const char* given, bool link_too) {
  // Without its last separators, as a file's name ("c.raw/" names the
  // file c.raw, which is not a folder), but for a root ("/", "C:\\").
  std::string trimmed = *given == '\0' ? "." : given;
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\') &&
         trimmed[trimmed.size() - 2] != ':')
    trimmed.pop_back();
  const char* name = trimmed.c_str();
  const HANDLE file =
      CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | (link_too ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    set_errno_from_last_error();
    CloseHandle(file);
    return nullptr;
  }
  if (link_too && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(file);
    errno = ELOOP;
    return nullptr;
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(file);
    errno = ENOTDIR;
    return nullptr;
  }
  return file;
}

}  // namespace

bool Folder::open(const char* name) {
  close();
  name_ = name;
  return keep(-1, hold_folder(name, false), true);
}

bool Folder::open_subfolder(const Folder& parent, const char* leaf, bool create,
                            unsigned /*permissions*/) {
  close();
  name_ = in_folder(parent, leaf);
  if (!usable(parent)) {
    error_ = errno;
    return false;
  }
  if (create && !CreateDirectoryA(name_.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    set_errno_from_last_error();
    error_ = errno;
    return false;
  }
  return keep(-1, hold_folder(name_.c_str(), true), true);
}

void Folder::close() {
  if (held_ != nullptr) CloseHandle(static_cast<HANDLE>(held_));
  held_ = nullptr;
  opened_ = false;
}

FileIdentity Folder::identity() const {
  return opened_ ? identity_from(static_cast<HANDLE>(held_)) : FileIdentity{};
}

bool create_exclusive(const Folder& folder, const char* leaf, Handle& handle) {
  return usable(folder) && create_exclusive(in_folder(folder, leaf).c_str(), handle);
}

// Windows has no files without a name.
bool create_unnamed(const Folder&, Handle&) {
  errno = EOPNOTSUPP;
  return false;
}

bool give_name(Handle, const Folder&, const char*) {
  errno = EOPNOTSUPP;
  return false;
}

bool rename_replacing(const Folder& folder, const char* from, const char* to) {
  if (!usable(folder)) return false;
  if (MoveFileExA(in_folder(folder, from).c_str(), in_folder(folder, to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  set_errno_from_last_error();
  return false;
}

bool remove_file(const Folder& folder, const char* leaf) {
  return usable(folder) && remove_file(in_folder(folder, leaf).c_str());
}

bool identity_of(const Folder& folder, const char* leaf, FileIdentity& identity, bool follow) {
  if (!usable(folder)) return false;
  const HANDLE file =
      CreateFileA(in_folder(folder, leaf).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return false;
  }
  identity = identity_from(file);
  CloseHandle(file);
  return identity.known;
}

// No listing here: the plan looks each image up by its name.
bool names_in(const Folder&, std::size_t, std::string&) {
  errno = ENOSYS;
  return false;
}

namespace {

// The last write of the regular file `name`, in 100-nanosecond steps made
// nanoseconds; a reparse point in its place is read, not followed, when
// `follow` is false.
bool write_time_of(const std::string& name, bool follow, std::int64_t& nanos) {
  const HANDLE file =
      CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool read = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!read || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return false;
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
      info.ftLastWriteTime.dwLowDateTime;
  nanos = static_cast<std::int64_t>(ticks) * 100;
  return true;
}

}  // namespace

bool modified_at(const char* name, std::int64_t& nanos) { return write_time_of(name, true, nanos); }

bool modified_at(const Folder& folder, const char* leaf, std::int64_t& nanos) {
  return usable(folder) && write_time_of(in_folder(folder, leaf), false, nanos);
}

// Windows writes back on its own; only the flush waits for it.
void start_write_back(Handle) {}

bool flush_data(Handle handle) {
  if (FlushFileBuffers(os_handle(handle))) return true;
  set_errno_from_last_error();
  return false;
}

// Windows offers no flush of a folder's names to a program; a rename
// made with MOVEFILE_WRITE_THROUGH returns once the file system has it.
bool flush_folder(const Folder& folder) { return usable(folder); }
bool flush_file_system_of(const Folder&, const char*) { return true; }

bool mode_of(const Folder& folder, const char* leaf, FileMode& mode) {
  if (!usable(folder)) return false;
  const DWORD attributes = GetFileAttributesA(in_folder(folder, leaf).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    set_errno_from_last_error();
    return false;
  }
  mode = FileMode{};
  mode.regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  return true;
}

bool mode_of(Handle, FileMode&) {
  errno = EOPNOTSUPP;
  return false;
}

// Windows keeps no POSIX modes or owners for a program to carry over.
bool set_permissions(Handle, unsigned) { return true; }
bool set_owner(Handle, std::uint64_t, std::uint64_t) { return true; }
bool set_group(Handle, std::uint64_t) { return true; }
unsigned new_file_permissions() { return 0666; }

// The C runtime's own table of descriptors.
std::size_t open_file_limit() { return 2048; }

std::size_t files_per_open_folder() { return 0; }

void raise_open_file_limit(std::size_t) {}

bool remove_file(const char* name) {
  if (DeleteFileA(name)) return true;
  set_errno_from_last_error();
  return false;
}

bool regular_file_size(Handle handle, std::int64_t& size) {
  if (!is_disk_file(handle)) return false;
  LARGE_INTEGER length;
  if (!GetFileSizeEx(os_handle(handle), &length)) return false;
  size = length.QuadPart;
  return true;
}

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool same_terminal(std::FILE* a, std::FILE* b) { return is_terminal(a) && is_terminal(b); }

bool writable_now(std::FILE*) { return true; }

unsigned available_cores() {
  DWORD_PTR process = 0, system = 0;
  unsigned count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process != 0; process &= process - 1) ++count;
  if (count > 0) return count;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

namespace {

constexpr int kInterrupt = 2;   // SIGINT
constexpr int kTerminate = 15;  // SIGTERM

std::atomic<int> received_stop{0};

BOOL WINAPI note_stop(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      received_stop.store(kInterrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends as soon as this returns: wait for the run to end
      // it after removing its temporary files.
      received_stop.store(kTerminate);
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void install_stop_handler() { SetConsoleCtrlHandler(note_stop, TRUE); }

// The console's requests come to a thread of their own.
void hold_stop_signals(bool) {}

int stop_signal() { return received_stop.load(); }

void end_by_signal(int signal_number) { std::_Exit(128 + signal_number); }

}  // namespace denwin::platform
