#include "series/replacement.h"

#include <algorithm>
#include <cerrno>

namespace denwin::series {

namespace {

// Tries `take` on fresh temporary names for `image` until one is free;
// true with the name taken, or false with errno.
template <typename Take>
bool take_free_name(const std::string& image, std::minstd_rand& random, std::string& name,
                    Take take) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  bool short_form = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix(6, ' ');
    for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
    name = temporary_name(image, suffix, short_form);
    if (take(name)) return true;
    if (errno == ENAMETOOLONG && !short_form) {
      short_form = true;  // the image's name may still fit
      continue;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Gives the temporary `handle` the permission bits, owner and group of
// the regular file `image` names in `folder`, or, where there is none,
// `new_permissions` (which it has already when `has_new`).  What the
// temporary has already, as the system says, is not given again: a
// process replacing its own images changes nothing.  What cannot be
// carried over (an owner the process may not give, a file system without
// modes) is no failure: the image keeps what it has.
void take_earlier_mode(const platform::Folder& folder, const char* image, platform::Handle handle,
                       unsigned new_permissions, bool has_new) {
  platform::FileMode earlier;
  if (!platform::mode_of(folder, image, earlier) || !earlier.regular) {
    if (!has_new) platform::set_permissions(handle, new_permissions);
    return;
  }
  platform::FileMode own;
  const bool known = platform::mode_of(handle, own);
  unsigned permissions = earlier.permissions;
  if (!(known && own.owner == earlier.owner && own.group == earlier.group) &&
      !platform::set_owner(handle, earlier.owner, earlier.group) &&
      !platform::set_group(handle, earlier.group))
    permissions &= ~0070u;  // the group's readers are not this process's group's
  if (!(known && own.permissions == permissions)) platform::set_permissions(handle, permissions);
}

}  // namespace

std::string temporary_name(const std::string& image, const std::string& suffix,
                           bool short_form) {
  const std::size_t folder = platform::folder_length(image.c_str());
  std::string leaf = image.substr(folder);
  if (short_form) {
    // The two dots and the six letters of the suffix.
    std::size_t keep = leaf.size() > 8 ? leaf.size() - 8 : 0;
    while (keep > 0 && (static_cast<unsigned char>(leaf[keep]) & 0xC0) == 0x80) --keep;
    leaf.resize(keep);
  }
  return image.substr(0, folder) + "." + leaf + "." + suffix;
}

void StopHook::stop() {
  std::lock_guard<std::mutex> hold(lock_);
  stopped_ = true;
  for (const auto& [folder, name] : names_) platform::remove_file(*folder, name.c_str());
  names_.clear();
}

std::size_t StopHook::files_in_place() {
  std::lock_guard<std::mutex> hold(lock_);
  return files_in_place_;
}

void Temporary::close_file() noexcept {
  if (handle_ != platform::kNoHandle) platform::close_file(handle_);
  handle_ = platform::kNoHandle;
}

void Temporary::unlist() noexcept {
  auto& names = hook_->names_;
  for (auto at = names.begin(); at != names.end(); ++at)
    if (at->first == folder_ && at->second == name_) {
      names.erase(at);
      break;
    }
}

void Temporary::discard() noexcept {
  close_file();
  if (name_.empty()) return;
  if (hook_ == nullptr) {
    platform::remove_file(*folder_, name_.c_str());
  } else {
    std::lock_guard<std::mutex> hold(hook_->lock_);
    // After a stop the stop has removed it already.
    if (!hook_->stopped_) platform::remove_file(*folder_, name_.c_str());
    unlist();
  }
  name_.clear();
}

bool ImageReplacer::can_name_unnamed(const platform::Folder& folder) {
  const auto known = unnamed_in_.find(&folder);
  if (known != unnamed_in_.end()) {
    if (!known->second) errno = EOPNOTSUPP;
    return known->second;
  }
  platform::Handle handle;
  if (!platform::create_unnamed(folder, handle)) {
    // Only these say that the folder has no files without names; any
    // other failure (a folder removed, or that may not be written) is no
    // answer, and its reason stays.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      unnamed_in_.emplace(&folder, false);
      errno = EOPNOTSUPP;
    }
    return false;
  }
  // Named under a fresh temporary name, then removed at once.
  std::string name;
  const bool named = take_free_name("probe", random_, name, [&](const std::string& c) {
    return platform::give_name(handle, folder, c.c_str());
  });
  const int reason = errno;
  platform::close_file(handle);
  if (named) platform::remove_file(folder, name.c_str());
  // EOPNOTSUPP here: such a file cannot be linked at all on this system.
  if (named || reason == EOPNOTSUPP) unnamed_in_.emplace(&folder, named);
  errno = named ? 0 : reason;
  return named;
}

Step ImageReplacer::create(const platform::Folder& folder, const std::string& image,
                           Temporary& temporary, int& reason, bool earlier) {
  temporary = Temporary{};
  temporary.earlier_ = earlier;
  temporary.folder_ = &folder;
  temporary.hook_ = &hook_;
  temporary.image_ = image;
  std::lock_guard<std::mutex> hold(hook_.lock_);
  if (hook_.stopped_) return Step::kStopped;
  if (policy_.unnamed && can_name_unnamed(folder) &&
      platform::create_unnamed(folder, temporary.handle_))
    return Step::kDone;
  if (!policy_.unnamed || errno == EOPNOTSUPP) {
    std::string name;
    if (take_free_name(image, random_, name, [&](const std::string& candidate) {
          return platform::create_exclusive(folder, candidate.c_str(), temporary.handle_);
        })) {
      temporary.name_ = name;
      hook_.names_.emplace_back(&folder, std::move(name));
      return Step::kDone;
    }
  }
  reason = errno;
  temporary.handle_ = platform::kNoHandle;
  return Step::kFailed;
}

void ImageReplacer::written(const Temporary& temporary) {
  if (policy_.durable) platform::start_write_back(temporary.handle_);
}

Step ImageReplacer::flush(Temporary& temporary, int& reason) {
  if (!policy_.durable || platform::flush_data(temporary.handle_)) return Step::kDone;
  reason = errno;
  temporary.discard();
  return Step::kFailed;
}

Step ImageReplacer::abandon_commit(Temporary& temporary, int& reason) {
  reason = errno;
  temporary.close_file();
  if (!temporary.name_.empty()) platform::remove_file(*temporary.folder_, temporary.name_.c_str());
  temporary.unlist();
  temporary.name_.clear();
  return Step::kFailed;
}

Step ImageReplacer::commit(Temporary& temporary, int& reason, bool completes_file) {
  const platform::Folder& folder = *temporary.folder_;
  const char* image = temporary.image_.c_str();
  // A file without a name takes the image's name at once where no file
  // has it, so it has a new file's permission bits first; the earlier
  // file's mode is asked for only where its name is taken.  Asked before
  // the link, a name not yet in the folder would be looked up in it
  // besides, under the lock that the links of the other workers take.
  // One whose name the plan saw taken goes the way of a replacement at
  // once, without a link that would fail.
  const bool unnamed = temporary.name_.empty() && !temporary.earlier_;
  if (unnamed)
    platform::set_permissions(temporary.handle_, policy_.new_permissions);
  else
    take_earlier_mode(folder, image, temporary.handle_, policy_.new_permissions, false);

  std::unique_lock<std::mutex> hold(hook_.lock_);
  if (hook_.stopped_) {
    // The stop has removed a named temporary already.
    temporary.close_file();
    temporary.name_.clear();
    return Step::kStopped;
  }
  // Counted under the hook's lock, so that a stop sees it.
  const auto done = [&] {
    if (completes_file) ++hook_.files_in_place_;
    return Step::kDone;
  };
  const auto fail = [&] { return abandon_commit(temporary, reason); };
  if (unnamed) {
    if (platform::give_name(temporary.handle_, folder, image)) {
      const platform::Handle handle = temporary.handle_;
      temporary.handle_ = platform::kNoHandle;
      if (platform::close_file(handle)) return done();
      reason = errno;
      platform::remove_file(folder, image);
      return Step::kFailed;
    }
    if (errno != EEXIST) return fail();
    take_earlier_mode(folder, image, temporary.handle_, policy_.new_permissions, true);
  }
  // An earlier file holds the name: the temporary takes a free name of its
  // own, then is renamed over it.
  if (temporary.name_.empty()) {
    std::string name;
    if (!take_free_name(temporary.image_, random_, name, [&](const std::string& candidate) {
          return platform::give_name(temporary.handle_, folder, candidate.c_str());
        }))
      return fail();
    temporary.name_ = name;  // removed by fail() if what follows fails
  }
  const platform::Handle handle = temporary.handle_;
  temporary.handle_ = platform::kNoHandle;
  if (!platform::close_file(handle)) return fail();
  if (!platform::rename_replacing(folder, temporary.name_.c_str(), image)) return fail();
  temporary.unlist();
  temporary.name_.clear();
  return done();
}

bool flush_folder(const ReplacementPolicy& policy, const platform::Folder& folder,
                  const std::string& image) {
  if (!policy.durable) return true;
  if (platform::flush_folder(folder)) return true;
  if (errno == EACCES) return platform::flush_file_system_of(folder, image.c_str());
  return errno == EINVAL;
}

}  // namespace denwin::series
