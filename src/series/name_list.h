// The names of --files-from: read whole from a file or standard input,
// one a line or separated by NUL bytes, and kept in blocks that hold them
// end to end, so that a list of any length costs its bytes and a pointer
// a name, and nothing is copied once read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace denwin::series {

enum class NameListEnding {
  kRead,         // every name is in the list
  kReadFailed,   // errno says why
  kNulInALine,   // a line holds a NUL byte, which no name can
};

class NameList {
 public:
  // Reads `handle` to its end and adds each name to `names`, in order, as
  // a NUL-terminated string valid as long as the list.  One name a line:
  // each line as it stands (its carriage return too), the last one with
  // or without its line break, a blank line skipped.  With
  // `nul_separated`, the names end at NUL bytes instead, and an empty name
  // is skipped likewise.
  NameListEnding read(platform::Handle handle, bool nul_separated,
                      std::vector<const char*>& names);

 private:
  // Room for `size` more bytes of the name begun at `start_`, moving that
  // name to a new block when the current one is full.
  void reserve(std::size_t size);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* start_ = nullptr;  // the name being read, in the last block
  char* end_ = nullptr;    // where its next byte goes
  char* limit_ = nullptr;  // the end of the last block
};

// Whether `name` stands for standard input: "-", /dev/stdin, /dev/fd/0 or
// /proc/self/fd/0.
bool names_standard_input(const char* name);

// The refusal (without the program's name) of reading standard input,
// under the name `shown`, when the program started with it closed: a
// read that would find nothing, as if it were empty.
std::optional<std::string> closed_standard_input(const char* name, const std::string& shown);

// Reads the list named `list` ("-": standard input) into `names`; the
// refusal (without the program's name) when it cannot be read whole,
// standard input closed included.
std::optional<std::string> read_name_list(const char* list, bool nul_separated, NameList& kept,
                                          std::vector<const char*>& names);

}  // namespace denwin::series
