// How an image replaces what its name held: written to a temporary file
// beside it, then put in its place in one step, so that a reader sees the
// earlier file or the new one, never part of one.
//
// Durable (the default): the temporary's data is on the disk before it is
// renamed, and its folder is flushed after the rename (flush_folders), so
// that a crash after a completed run cannot leave an empty image.
// Faithful: a replaced regular file's permission bits, and its owner and
// group where the process may set them, go over to its replacement, which
// is owner-only from its creation to that moment; anything else gets the
// permissions of a new file.  Where the group cannot be kept, its bits
// are not given to the process's own group.  Clean: where the system has files without
// names, the temporary has one only just before its rename, so nothing is
// left if the process is killed; a named temporary is removed by stop().
#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace denwin::series {

struct ReplacementPolicy {
  bool durable = true;
  unsigned new_permissions = 0644;  // for an image that replaces no regular file
  bool unnamed = true;  // temporaries without names, where the system has them
};

// A worker's temporaries that a stop must remove, and the switch that
// stops the worker from creating or renaming any more.  The worker and
// the stopping thread take turns under its lock.
class StopHook {
 public:
  // Removes every named temporary and refuses every later create and rename.
  void stop();

 private:
  friend struct Replacing;
  std::mutex lock_;
  std::vector<std::string> names_;  // named temporaries not yet renamed
  bool stopped_ = false;
};

// A temporary being written for one image.
struct Temporary {
  platform::Handle handle = platform::kNoHandle;
  std::string image;
  std::string name;  // empty while the file has no name
};

enum class Step { kDone, kFailed, kStopped };

// The steps of a replacement, in their order.  Each that fails has already
// abandoned the temporary, and leaves errno's reason in `reason`.
struct Replacing {
  const ReplacementPolicy& policy;
  StopHook& hook;
  std::minstd_rand& random;
  // Whether each folder met so far can name a file made without a name,
  // found out once by trying.
  std::unordered_map<std::string, bool>& unnamed_in;

  // Creates the temporary for `image`, in its folder.
  Step create(const std::string& image, Temporary& temporary, int& reason);

  // After the last byte is written: starts the write-back (durable).
  void written(const Temporary& temporary);

  // Returns once the data is on the disk (durable).
  Step flush(Temporary& temporary, int& reason);

  // Gives the temporary the earlier image's mode, or a new file's, and
  // puts it in the image's place; `folder_turn`, one for each folder, is
  // held while an earlier file is replaced.
  Step commit(Temporary& temporary, std::mutex& folder_turn, int& reason);

  // Closes and removes the temporary.
  void abandon(Temporary& temporary);

 private:
  bool can_name_unnamed(const std::string& folder);
};

// The name of an image's temporary, in the image's folder: ".BASE.tga."
// followed by `suffix`.  The short form, for a name that the system finds
// too long, is no longer than the image's own name: the image's name cut 8
// bytes short, at a whole UTF-8 character, in the place of "BASE.tga".
std::string temporary_name(const std::string& image, const std::string& suffix,
                           bool short_form = false);

// Flushes the folder that received renames (durable), among them that of
// `image`: the folder itself, or the whole file system where the folder
// may be written but not read.  EINVAL, a file system that cannot flush a
// folder, is no failure.  False with errno otherwise.
bool flush_folder(const ReplacementPolicy& policy, const std::string& folder,
                  const std::string& image);

}  // namespace denwin::series
