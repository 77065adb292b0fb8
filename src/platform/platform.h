// The few operating-system calls the program makes, behind one interface.
// Each platform has its own source file (platform_posix.cc,
// platform_win32.cc), chosen by the build; nothing else includes a system
// header for files.  Every file is opened in binary mode: bytes such as
// 0x0A and 0x1A pass unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace denwin::platform {

// An open file: a descriptor of the C runtime, or -1.
using Handle = int;
constexpr Handle kNoHandle = -1;

// What makes a file the same file under another name or link.
struct FileIdentity {
  bool known = false;
  std::uint64_t volume = 0;  // device (POSIX) or volume serial number
  std::uint64_t index = 0;   // inode (POSIX) or file index
  // Character and block devices: the device they give access to, so that
  // two nodes of one device are one file.
  bool is_device = false;
  std::uint64_t device_number = 0;
};

bool same_file(const FileIdentity& a, const FileIdentity& b);

// Ignores the signals a failed write can raise (a reader that has gone, a
// file-size limit), so that the write itself fails and is reported.
void ignore_write_signals();

// Opens a file for reading, at byte 0.  Fails for a directory.
bool open_input(const char* name, Handle& handle, FileIdentity& identity);

// The identity of the file that `name` names now, if it exists.  Nothing is
// opened for writing.
bool identity_of(const char* name, FileIdentity& identity);

// Opens a file for writing, creating it when missing.  Fails when it cannot
// be opened or is the file `input`; only then, and only for a regular file,
// is it cut to length 0, so that a refused file keeps every byte.
bool open_output(const char* name, const FileIdentity& input, Handle& handle);

// Moves to `offset` bytes from the start.  False when the file cannot seek
// (a pipe, a terminal, a socket).
bool seek_from_start(Handle handle, std::int64_t offset);

// Reads up to `size` bytes: the count read, 0 at the end, -1 on an error.
long read_some(Handle handle, void* data, std::size_t size);

// Writes every byte, or fails.
bool write_all(Handle handle, const void* data, std::size_t size);

// Closes the file; false when the close reports an error.
bool close_file(Handle handle);

// Whether the processor has AVX2 and the system saves its registers, and
// this build can use them safely.
bool avx2_usable();

}  // namespace denwin::platform
