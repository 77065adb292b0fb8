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
#include <utility>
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
  // The files whose last image this worker has put in place: after stop(),
  // exactly those whose images are all there.
  std::size_t files_in_place();

 private:
  friend class ImageReplacer;
  friend class Temporary;
  std::mutex lock_;
  // Named temporaries not yet renamed, each in its folder.
  std::vector<std::pair<const platform::Folder*, std::string>> names_;
  bool stopped_ = false;
  std::size_t files_in_place_ = 0;
};

// A temporary being written for one image, in the image's folder, which it
// reaches only through the folder opened by the plan.  It owns its file:
// unless committed, it is closed and, when it has a name, removed as the
// Temporary is discarded or destroyed.
class Temporary {
 public:
  Temporary() = default;
  ~Temporary() { discard(); }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  Temporary(Temporary&& other) noexcept { take(other); }
  Temporary& operator=(Temporary&& other) noexcept {
    if (this != &other) {
      discard();
      take(other);
    }
    return *this;
  }

  platform::Handle handle() const { return handle_; }
  // The image's name in its folder, and the temporary's (empty while the
  // file has none).
  const std::string& image() const { return image_; }
  const std::string& name() const { return name_; }
  // Whether it still holds a file that is not yet the image.
  bool held() const { return handle_ != platform::kNoHandle || !name_.empty(); }

  // Closes the file and removes its name, if it has one; nothing after a
  // commit.
  void discard() noexcept;

 private:
  friend class ImageReplacer;
  void take(Temporary& other) noexcept {
    handle_ = other.handle_;
    folder_ = other.folder_;
    hook_ = other.hook_;
    image_ = std::move(other.image_);
    name_ = std::move(other.name_);
    earlier_ = other.earlier_;
    other.handle_ = platform::kNoHandle;
    other.name_.clear();
  }
  // Closes the file; its name stays.
  void close_file() noexcept;
  // Forgets the name in the hook's list (under its lock).
  void unlist() noexcept;

  platform::Handle handle_ = platform::kNoHandle;
  const platform::Folder* folder_ = nullptr;
  StopHook* hook_ = nullptr;
  std::string image_;
  std::string name_;
  bool earlier_ = false;  // the image's name was taken when the plan looked
};

enum class Step { kDone, kFailed, kStopped };

// The steps of a replacement, in their order.  Each that fails has already
// discarded the temporary, and leaves the system's reason in `reason`.
// Every step names files relative to the image's folder as the plan
// opened it, never by the folder's name.  A worker has one, for every
// image it replaces; `seed` starts the temporaries' random names.
class ImageReplacer {
 public:
  ImageReplacer(const ReplacementPolicy& policy, std::uint32_t seed)
      : policy_(policy), random_(seed) {}

  // The worker's temporaries that a stop removes.
  StopHook& hook() { return hook_; }

  // Creates the temporary for the image `image` (a name without a folder)
  // of `folder`.  `earlier`: a file had the image's name when the plan
  // looked, so the commit goes the way of a replacement at once (it is
  // right either way; only the number of steps differs).
  Step create(const platform::Folder& folder, const std::string& image, Temporary& temporary,
              int& reason, bool earlier = false);

  // After the last byte is written: starts the write-back (durable).
  void written(const Temporary& temporary);

  // Returns once the data is on the disk (durable).
  Step flush(Temporary& temporary, int& reason);

  // Gives the temporary the earlier image's mode, or a new file's, and
  // puts it in the image's place.  Workers replace images in one folder at
  // once: each temporary's name is its own, and the rename is one step.
  // `completes_file`: the image is its file's last, counted in the hook's
  // files_in_place() as it lands.
  Step commit(Temporary& temporary, int& reason, bool completes_file = false);

  // Closes and removes the temporary.
  void abandon(Temporary& temporary) { temporary.discard(); }

 private:
  bool can_name_unnamed(const platform::Folder& folder);
  // A commit that failed, under the hook's lock: the temporary closed and
  // gone, the system's reason in `reason`.
  static Step abandon_commit(Temporary& temporary, int& reason);

  const ReplacementPolicy policy_;
  StopHook hook_;
  std::minstd_rand random_;
  // Whether each folder met so far can name a file made without a name,
  // found out once by trying.
  std::unordered_map<const platform::Folder*, bool> unnamed_in_;
};

// The name of an image's temporary, in the image's folder: ".BASE.tga."
// followed by `suffix`.  The short form, for a name that the system finds
// too long, is no longer than the image's own name: the image's name cut 8
// bytes short, at a whole UTF-8 character, in the place of "BASE.tga".
std::string temporary_name(const std::string& image, const std::string& suffix,
                           bool short_form = false);

// Flushes the folder that received renames (durable), among them that of
// `image` (a name in it): the folder itself, or the whole file system where
// the folder may be written but not read.  EINVAL, a file system that
// cannot flush a folder, is no failure.  False with errno otherwise.
bool flush_folder(const ReplacementPolicy& policy, const platform::Folder& folder,
                  const std::string& image);

}  // namespace denwin::series
