// The few operating-system calls the program makes, behind one interface.
// Each platform has its own source file (platform_posix.cc,
// platform_win32.cc), chosen by the build; nothing else includes a system
// header for files.  Every file is opened in binary mode: bytes such as
// 0x0A and 0x1A pass unchanged.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace denwin::platform {

// An open file: a descriptor of the C runtime, or -1.
using Handle = int;
constexpr Handle kNoHandle = -1;

// What makes a file the same file under another name or link.
struct FileIdentity {
  bool known = false;
  std::uint64_t volume = 0;  // device (POSIX) or volume serial number
  std::uint64_t index = 0;   // inode (POSIX) or file identifier
  std::uint64_t index_high = 0;  // the identifier's upper half (Windows), or 0
  // Character and block devices: the device they give access to, so that
  // two nodes of one device are one file.
  bool is_device = false;
  std::uint64_t device_number = 0;
};

// Whether two identities are one file: one volume and index, or two nodes
// of one device.  An identity that is not known matches nothing.
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  if (!a.known || !b.known) return false;
  if (a.volume == b.volume && a.index == b.index && a.index_high == b.index_high) return true;
  return a.is_device && b.is_device && a.device_number == b.device_number;
}

// Ignores the signals a failed write can raise (a reader that has gone, a
// file-size limit), so that the write itself fails and is reported.
void ignore_write_signals();

// Opens a file for reading, at byte 0.  A folder may open (POSIX) or fail
// with errno EISDIR (Windows).  `without_waiting`: for a file known to be
// a regular one, which someone may have replaced by a FIFO or a terminal
// since: neither the open nor a read waits for a writer, a read that would
// fails with EAGAIN instead (POSIX; nothing on Windows).
bool open_for_reading(const char* name, Handle& handle, bool without_waiting = false);

// Opens a file for writing, creating it when missing.  An existing file
// keeps every byte: nothing is cut.
bool open_for_writing(const char* name, Handle& handle);

// The identity of the file that `name` names now, if it exists.  Nothing is
// opened for writing.
bool identity_of(const char* name, FileIdentity& identity);

// The identity of an open file; not known when the system cannot tell.
FileIdentity open_file_identity(Handle handle);

// What a file is: a pipe is a FIFO or a pipe reached by a name such as
// /dev/stdin, a device a character or block device (on Windows also NUL,
// CON and the like).
enum class FileKind { kMissing, kRegular, kFolder, kPipe, kDevice, kOther };

// What an open file is; false, with errno, when the system cannot tell.
bool kind_of(Handle handle, FileKind& kind);

// What the system says of an open file, asked once: its kind, identity
// and, for a regular file, its length.
struct OpenFile {
  FileKind kind = FileKind::kOther;
  FileIdentity identity;
  bool sized = false;  // a regular file, `size` bytes long
  std::int64_t size = 0;
};

// False, with errno, when the system cannot tell what the file is.
bool describe(Handle handle, OpenFile& file);

// Cuts an open regular file to length 0.
bool cut_to_zero(Handle handle);

// Standard input, in binary mode.
Handle standard_input();

// Moves to `offset` bytes from the start.  False when the file cannot seek
// (a pipe, a terminal, a socket).
bool seek_from_start(Handle handle, std::int64_t offset);

// Reads up to `size` bytes: the count read, 0 at the end, -1 on an error.
long read_some(Handle handle, void* data, std::size_t size);

// As read_some, for a thread that takes the stop signals, reading what may
// keep it waiting (a pipe, a terminal): -1 with EINTR once a stop signal
// has come, even one that came between two reads.
long read_some_or_stop(Handle handle, void* data, std::size_t size);

// Writes up to `size` bytes: the count written, which may be 0 when the
// system takes nothing and says nothing, or -1 on an error.  A write
// interrupted before it wrote anything is tried again.
long write_some(Handle handle, const void* data, std::size_t size);

// Closes the file; false when the close reports an error.
bool close_file(Handle handle);

// Opens a file for reading as open_for_reading() does, but refuses a
// folder, with errno EISDIR, on every system, and says what the file is.
// For every input the programs read.
inline bool open_to_read(const char* name, Handle& handle, OpenFile& described,
                         bool without_waiting = false) {
  Handle file;
  if (!open_for_reading(name, file, without_waiting)) return false;
  if (!describe(file, described) || described.kind == FileKind::kFolder) {
    const int reason = described.kind == FileKind::kFolder ? EISDIR : errno;
    close_file(file);
    errno = reason;
    return false;
  }
  handle = file;
  return true;
}

inline bool open_to_read(const char* name, Handle& handle, bool without_waiting = false) {
  OpenFile described;
  return open_to_read(name, handle, described, without_waiting);
}

// Whether the processor has AVX2 and the system saves its registers, and
// this build can use them safely.
bool avx2_usable();

}  // namespace denwin::platform

// For the series converter: atomic replacement of images, sizes, the
// terminal, the cores and the stop signals.  On failure errno says why, on
// every platform.
namespace denwin::platform {

// Keeps the memory the program frees for its own later use, up to a few
// tens of MiB, instead of giving it back to the system at each free: with
// many threads each give-back makes the system stop every core the
// program runs on.  Where the C library offers no such setting, nothing.
void keep_freed_memory();

// Opens every standard stream that is closed (descriptors 0, 1 and 2) on
// the null device, for reading only, so that no file the program opens
// takes its number: what is printed on a closed stream then fails, as it
// would have, instead of going into an image.
void reserve_standard_streams();

// Whether standard input was closed when the program started (before
// reserve_standard_streams() put the null device in its place), so that
// reading it must fail rather than read nothing.
bool standard_input_closed();

// The length of the folder part of `name`, its last separator included: 0
// for a name without a folder.
std::size_t folder_length(const char* name);

// The letter in lower case, for the letters A to Z alone: names and
// option letters are compared byte by byte, whatever the locale.
inline char ascii_lower(char letter) {
  return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

// True when `name` is a folder; otherwise false, and errno says why.
bool is_folder(const char* name);

// What kind of file `name` names now, links followed.
FileKind kind_of(const char* name);
// The same, with the file's identity, from one question to the system
// (not known when it is missing).
FileKind kind_of(const char* name, FileIdentity& identity);

// The type of the file system that holds the file `name` names, links
// followed, as the system's table of mounts names it ("ext4", "proc",
// "sysfs", "devtmpfs"); empty when the system does not say.
std::string file_system_of(const char* name);

// A folder that receives images, opened once by its name (links followed
// then, as the user gave them) and from then on reached only through the
// open folder: every file made, named, renamed, inspected or removed in it
// is named relative to it, so that renaming the folder, or putting a link
// or another folder in its place, sends nothing elsewhere.  On POSIX a
// descriptor and the *at calls; on Windows the folder's handle, held
// without FILE_SHARE_DELETE for as long as the Folder lives so that the
// folder cannot be renamed or removed, while the calls in it still go by
// its name (platform_win32.cc and docs/developing.md say why).
class Folder {
 public:
  Folder() = default;
  ~Folder() { close(); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  Folder(Folder&& other) noexcept { take(other); }
  Folder& operator=(Folder&& other) noexcept {
    if (this != &other) {
      close();
      take(other);
    }
    return *this;
  }

  // Opens the folder `name` ("" for the current one), following links:
  // the only time its name is resolved.  False with errno (ENOTDIR for
  // anything but a folder), which error() keeps.
  bool open(const char* name);

  // Opens the subfolder `leaf` (one name, no separator) of `parent`, made
  // first with `permissions` (less the file mode mask) when `create` and
  // missing.  A symbolic link in its place is never followed: it fails
  // with ELOOP, anything else but a folder with ENOTDIR.  For folders made
  // below an output folder, never resolved by a name from the top.
  bool open_subfolder(const Folder& parent, const char* leaf, bool create, unsigned permissions);

  void close();
  bool is_open() const { return opened_; }
  // Why the last open failed, or 0.
  int error() const { return error_; }
  // The name it was opened by, for messages (and Windows' calls).
  const std::string& name() const { return name_; }
  // What the folder is, asked of the open folder.
  FileIdentity identity() const;

  // For the platform's own calls.
  int descriptor() const { return descriptor_; }
  void* held() const { return held_; }
  bool readable() const { return readable_; }

 private:
  // Keeps what an open gave, a descriptor (POSIX) or a handle (Windows);
  // with neither, its failure, whose reason errno says.
  bool keep(int descriptor, void* held, bool readable) {
    if (descriptor < 0 && held == nullptr) {
      error_ = errno;
      return false;
    }
    descriptor_ = descriptor;
    held_ = held;
    opened_ = true;
    readable_ = readable;
    error_ = 0;
    return true;
  }
  void take(Folder& other) noexcept {
    descriptor_ = other.descriptor_;
    held_ = other.held_;
    opened_ = other.opened_;
    readable_ = other.readable_;
    error_ = other.error_;
    name_ = std::move(other.name_);
    other.descriptor_ = -1;
    other.held_ = nullptr;
    other.opened_ = false;
  }
  int descriptor_ = -1;     // POSIX: O_DIRECTORY, or O_PATH where it may not be read
  void* held_ = nullptr;    // Windows: the folder's HANDLE
  bool opened_ = false;
  bool readable_ = false;   // its descriptor may be flushed
  int error_ = 0;
  std::string name_;        // "" for the current folder
};

// Creates the file `name` for writing, readable and writable by its owner
// only, and only if no file has that name; fails with errno EEXIST if one
// has.  The file may be removed while it is open.
bool create_exclusive(const char* name, Handle& handle);

// The same for the file `leaf` in `folder`.  A symbolic link of that name
// is a file that exists: never followed.
bool create_exclusive(const Folder& folder, const char* leaf, Handle& handle);

// Creates a file without a name in `folder`, for writing, readable and
// writable by its owner only: it vanishes when closed unless give_name()
// names it first.  Fails with the system's errno: EOPNOTSUPP, EISDIR or
// EINVAL where the system or the folder's file system has no such files
// (EOPNOTSUPP too where this build has none), anything else (ENOENT for a
// folder removed, EACCES, ENOSPC, EMFILE) for the reason it says.
bool create_unnamed(const Folder& folder, Handle& handle);

// Links a file made by create_unnamed() under `leaf` in `folder`; fails
// with EEXIST when that name exists, a link included, which is never
// followed.  EOPNOTSUPP only where such a file cannot be linked at all:
// the process lacks the privilege to link the descriptor and there is no
// /proc to reach it by.  Any other failure keeps the system's errno.
bool give_name(Handle handle, const Folder& folder, const char* leaf);

// Renames `from` to `to`, both in `folder`, in one step, replacing a file
// named `to` (a link there is replaced, not followed).  On Windows the
// rename is written through to the file system.
bool rename_replacing(const Folder& folder, const char* from, const char* to);

// Removes the file `leaf` of `folder`; a link is removed, not followed.
bool remove_file(const Folder& folder, const char* leaf);

// The identity of the file `leaf` names in `folder`, following a link
// there only when `follow`.
bool identity_of(const Folder& folder, const char* leaf, FileIdentity& identity, bool follow);

// The names in `folder` (neither "." nor ".."), each ended by a NUL byte,
// in no particular order, when there are at most `most` of them.  False
// when there are more (errno E2BIG), when the folder cannot be read
// (errno), or where the system lists no folder through an open one
// (Windows, errno ENOSYS): the names are then to be looked up one by one.
bool names_in(const Folder& folder, std::size_t most, std::string& names);

// When a regular file was last modified, in nanoseconds from a fixed
// moment, as precise as its file system keeps it: the file `name`, or the
// file `leaf` (which may hold separators) of `folder`, whose last name is
// never followed where it is a link.  False for anything but a regular file.
bool modified_at(const char* name, std::int64_t& nanos);
bool modified_at(const Folder& folder, const char* leaf, std::int64_t& nanos);

// Starts writing the file's data to the disk without waiting for it.
void start_write_back(Handle handle);

// Returns once the file's data is on the disk; false when the disk has
// refused it (errno EIO, ENOSPC, ...).
bool flush_data(Handle handle);

// Returns once the names in `folder` are on the disk; false with errno
// EINVAL where the file system cannot flush a folder, EACCES where the
// folder may not be read (a folder the process may write but not read).
bool flush_folder(const Folder& folder);

// Returns once everything of the file system that holds the file `leaf`
// of `folder` (a link there not followed) is on the disk.
bool flush_file_system_of(const Folder& folder, const char* leaf);

// The permission bits and owner of a file, without following a symbolic
// link.
struct FileMode {
  bool regular = false;  // a regular file, not a link, folder or device
  unsigned permissions = 0;  // the rwx bits for owner, group and others
  std::uint64_t owner = 0;
  std::uint64_t group = 0;
};
// Of the file `leaf` names in `folder`.
bool mode_of(const Folder& folder, const char* leaf, FileMode& mode);
// Of an open file; false, with errno, where the system cannot tell (on
// Windows, which keeps no such modes).
bool mode_of(Handle handle, FileMode& mode);

// The permission bits of an open file (nothing on Windows).
bool set_permissions(Handle handle, unsigned permissions);

// The owner and group of an open file; false, errno EPERM, when the
// process may not give it them (nothing on Windows).
bool set_owner(Handle handle, std::uint64_t owner, std::uint64_t group);
bool set_group(Handle handle, std::uint64_t group);

// The permission bits of a file newly created by an ordinary open: 0666
// without the bits of the process's file mode mask.  Call it before any
// thread starts.
unsigned new_file_permissions();

// How many files the process may hold open at once.
std::size_t open_file_limit();

// How many of those an open Folder takes: 1 where it is a descriptor
// (POSIX), 0 where it is a handle that no such limit counts (Windows).
std::size_t files_per_open_folder();

// Raises that limit towards `wanted`, as far as the system allows a process
// to raise it itself; never lowers it.
void raise_open_file_limit(std::size_t wanted);

bool remove_file(const char* name);

// The size of an open regular file; false for anything else (a pipe, a
// device), whose size says nothing.
bool regular_file_size(Handle handle, std::int64_t& size);

bool is_terminal(std::FILE* stream);

// True when both streams are one terminal.
bool same_terminal(std::FILE* a, std::FILE* b);

// True when a write of what the stream holds would not wait: not a pipe or
// socket that is full (always true on Windows).
bool writable_now(std::FILE* stream);

// The processors this process may run on, at least 1.
unsigned available_cores();

// Makes a request to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM,
// SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF; on Windows a console's
// Ctrl-C, Ctrl-Break or close) only set a flag, which stop_signal() reads.  A signal ignored when the program started stays
// ignored.  A call waiting in the thread that takes the signal, such as a
// write to a full pipe, then fails with EINTR instead of waiting on.
void install_stop_handler();

// While held, the stop signals are not delivered to the calling thread, nor
// to the threads it starts meanwhile, which keep them held for good: so
// they reach the threads that never held them (POSIX; nothing on Windows).
void hold_stop_signals(bool held);

// 0, or the number of the stop signal received.
int stop_signal();

// Ends the process as the signal would have ended it: the default action
// is restored and the signal raised (POSIX), or the status is 128 + signal
// (Windows).
[[noreturn]] void end_by_signal(int signal_number);

// A shared library loaded into the process (a module), unloaded by its
// owner; none when empty.  Its own source files (module_posix.cc,
// module_win32.cc), so that a static program that loads none links no
// loader.
class Module {
 public:
  Module() = default;
  ~Module();
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // The module's function `name`, or null.
  using Function = void (*)();
  Function function(const char* name) const;

 private:
  friend bool load_module(const std::string& path, Module& module, std::string& reason);
  void* handle_ = nullptr;
};

// Loads the module at the absolute path `path`, its symbols resolved at
// once and kept to itself; false with the loader's reason (Windows: none
// is loaded).
bool load_module(const std::string& path, Module& module, std::string& reason);

// The absolute name of the folder holding the running program's file, as
// the system knows it (not as the program was started); false with the
// reason.
bool program_folder(std::string& folder, std::string& reason);

}  // namespace denwin::platform
