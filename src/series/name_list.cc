/*
 * Reads a list of names in chunks and packs them, each ended by a NUL, into blocks that the
 * callers' pointers lead into. read_name_list picks standard input or opens the named file, has
 * NameList::read fill the names, and turns its ending into a message or nothing. Room must be
 * reserved before bytes are appended, and a finished name never moves: only the one still being
 * read is carried to a new block.
 */
#include "series/name_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "series/messages.h"
#include "series/quoting.h"

namespace denwin::series {

namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kReadBytes = std::size_t{1} << 16;

}  // namespace

void NameList::reserve(std::size_t size) {
  if (static_cast<std::size_t>(limit_ - end_) >= size) return;
  const std::size_t begun = static_cast<std::size_t>(end_ - start_);
  // Doubling keeps a very long name from being copied at each chunk: with 600000 bytes begun and
  // 65537 asked for, the block gets 1331074 bytes.
  const std::size_t block = std::max(kBlockBytes, 2 * (begun + size));
  auto bytes = std::make_unique<char[]>(block);
  // Before the first block start_ is null, and memcpy must not be given that.
  if (begun > 0) std::memcpy(bytes.get(), start_, begun);
  start_ = bytes.get();
  end_ = start_ + begun;
  limit_ = start_ + block;
  // The earlier blocks stay owned here, as finished names still point into them.
  blocks_.push_back(std::move(bytes));
}

NameListEnding NameList::read(platform::Handle handle, bool nul_separated,
                              std::vector<const char*>& names) {
  const char separator = nul_separated ? '\0' : '\n';
  std::unique_ptr<char[]> chunk = std::make_unique<char[]>(kReadBytes);
  // Ends the name begun, if it holds a byte.
  const auto end_name = [this, &names] {
    if (end_ == start_) return;
    *end_++ = '\0';
    names.push_back(start_);
    start_ = end_;
  };
  for (;;) {
    const long n = platform::read_some_or_stop(handle, chunk.get(), kReadBytes);
    if (n < 0) return NameListEnding::kReadFailed;
    if (n == 0) break;
    for (const char* at = chunk.get(); at < chunk.get() + n;) {
      const char* stop = static_cast<const char*>(
          std::memchr(at, separator, static_cast<std::size_t>(chunk.get() + n - at)));
      const char* piece_end = stop != nullptr ? stop : chunk.get() + n;
      const auto length = static_cast<std::size_t>(piece_end - at);
      if (!nul_separated && std::memchr(at, '\0', length) != nullptr)
        return NameListEnding::kNulInALine;
      // The piece and the NUL that will end it.
      reserve(length + 1);
      std::memcpy(end_, at, length);
      end_ += length;
      // The chunk ran out inside a name: its bytes stay between start_ and end_, and the next
      // chunk's first piece is appended to them.
      if (stop == nullptr) break;
      end_name();
      at = stop + 1;
    }
  }
  reserve(1);
  // Ends a last name that has no separator after it; after a final separator nothing is begun and
  // nothing is added.
  end_name();
  return NameListEnding::kRead;
}

bool names_standard_input(const char* name) {
  for (const char* standard : {"-", "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"})
    if (std::strcmp(name, standard) == 0) return true;
  return false;
}

std::optional<std::string> closed_standard_input(const char* name, const std::string& shown) {
  if (!names_standard_input(name) || !platform::standard_input_closed()) return std::nullopt;
  return format_text(kCannotRead, shown.c_str(), std::strerror(EBADF));
}

std::optional<std::string> read_name_list(const char* list, bool nul_separated, NameList& kept,
                                          std::vector<const char*>& names) {
  const bool standard = std::strcmp(list, "-") == 0;
  const std::string name = standard ? kStandardInput : shown_name(list);
  const char* shown = name.c_str();
  if (auto refusal = closed_standard_input(list, name)) return refusal;
  platform::Handle handle = platform::standard_input();
  if (!standard && !platform::open_to_read(list, handle))
    return format_text(kCannotOpen, shown, std::strerror(errno));
  // A list longer than the memory refuses the run; it does not abort it.
  NameListEnding ending = NameListEnding::kReadFailed;
  // Stands when read throws, since the exception skips both assignments below and leaves
  // kReadFailed with this reason.
  int reason = ENOMEM;
  try {
    ending = kept.read(handle, nul_separated, names);
    // Taken before the file is closed, which may change errno.
    reason = errno;
  } catch (const std::bad_alloc&) {
    // Drops the names gathered so far, so that a part of the list is not taken for the whole.
    names.clear();
  }
  if (!standard) platform::close_file(handle);
  switch (ending) {
    case NameListEnding::kRead: return std::nullopt;
    case NameListEnding::kReadFailed: return format_text(kCannotRead, shown, std::strerror(reason));
    case NameListEnding::kNulInALine: return format_text(kNulInAList, shown);
  }
  return std::nullopt;
}

}  // namespace denwin::series
