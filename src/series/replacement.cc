#include "series/replacement.h"

#include <algorithm>
#include <cerrno>

namespace denwin::series {

namespace {

std::string folder_of(const std::string& image) {
  return image.substr(0, platform::folder_length(image.c_str()));
}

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

void close_quietly(Temporary& temporary) {
  if (temporary.handle != platform::kNoHandle) platform::close_file(temporary.handle);
  temporary.handle = platform::kNoHandle;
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
  for (const std::string& name : names_) platform::remove_file(name.c_str());
  names_.clear();
}

bool Replacing::can_name_unnamed(const std::string& folder) {
  const auto known = unnamed_in.find(folder);
  if (known != unnamed_in.end()) {
    if (!known->second) errno = EOPNOTSUPP;
    return known->second;
  }
  platform::Handle handle;
  if (!platform::create_unnamed(folder.c_str(), handle)) {
    // A folder that cannot be written is no answer.
    if (errno == EOPNOTSUPP) unnamed_in.emplace(folder, false);
    return false;
  }
  // Named under a fresh temporary name, then removed at once.
  std::string name;
  const bool named = take_free_name(folder + "probe", random, name, [&](const std::string& c) {
    return platform::give_name(handle, c.c_str());
  });
  const int reason = errno;
  platform::close_file(handle);
  if (named) platform::remove_file(name.c_str());
  if (named || reason == EOPNOTSUPP) unnamed_in.emplace(folder, named);
  errno = named ? 0 : reason;
  return named;
}

Step Replacing::create(const std::string& image, Temporary& temporary, int& reason) {
  temporary = Temporary{platform::kNoHandle, image, {}};
  std::lock_guard<std::mutex> hold(hook.lock_);
  if (hook.stopped_) return Step::kStopped;
  if (policy.unnamed && can_name_unnamed(folder_of(image)) &&
      platform::create_unnamed(folder_of(image).c_str(), temporary.handle))
    return Step::kDone;
  if (!policy.unnamed || errno == EOPNOTSUPP) {
    std::string name;
    if (take_free_name(image, random, name, [&](const std::string& candidate) {
          return platform::create_exclusive(candidate.c_str(), temporary.handle);
        })) {
      temporary.name = name;
      hook.names_.push_back(std::move(name));
      return Step::kDone;
    }
  }
  reason = errno;
  temporary.handle = platform::kNoHandle;
  return Step::kFailed;
}

void Replacing::written(const Temporary& temporary) {
  if (policy.durable) platform::start_write_back(temporary.handle);
}

Step Replacing::flush(Temporary& temporary, int& reason) {
  if (!policy.durable || platform::flush_data(temporary.handle)) return Step::kDone;
  reason = errno;
  abandon(temporary);
  return Step::kFailed;
}

Step Replacing::commit(Temporary& temporary, std::mutex& folder_turn, int& reason) {
  // What cannot be carried over (an owner the process may not give, a
  // file system without modes) is no failure: the image keeps what it has.
  platform::FileMode earlier;
  const bool exists = platform::mode_of(temporary.image.c_str(), earlier);
  if (exists && earlier.regular) {
    unsigned permissions = earlier.permissions;
    if (!platform::set_owner(temporary.handle, earlier.owner, earlier.group) &&
        !platform::set_group(temporary.handle, earlier.group))
      permissions &= ~0070u;  // the group's readers are not this process's group's
    platform::set_permissions(temporary.handle, permissions);
  } else {
    platform::set_permissions(temporary.handle, policy.new_permissions);
  }

  std::unique_lock<std::mutex> hold(hook.lock_);
  if (hook.stopped_) {
    // The stop has removed a named temporary already.
    close_quietly(temporary);
    temporary.name.clear();
    return Step::kStopped;
  }
  const auto fail = [&] {
    reason = errno;
    close_quietly(temporary);
    if (!temporary.name.empty()) platform::remove_file(temporary.name.c_str());
    auto& names = hook.names_;
    names.erase(std::remove(names.begin(), names.end(), temporary.name), names.end());
    temporary.name.clear();
    return Step::kFailed;
  };
  if (temporary.name.empty()) {
    // Where no file has the image's name, the file takes it at once.
    if (!exists && platform::give_name(temporary.handle, temporary.image.c_str())) {
      if (platform::close_file(temporary.handle)) {
        temporary.handle = platform::kNoHandle;
        return Step::kDone;
      }
      temporary.handle = platform::kNoHandle;
      reason = errno;
      platform::remove_file(temporary.image.c_str());
      return Step::kFailed;
    }
    if (!exists && errno != EEXIST) return fail();
  }
  // From here to the rename the folder's name changes twice (or once for
  // a named temporary): replacements in one folder take turns, so that
  // threads do not fight over the file system's lock on it.
  const std::lock_guard<std::mutex> turn(folder_turn);
  if (temporary.name.empty()) {
    std::string name;
    if (!take_free_name(temporary.image, random, name, [&](const std::string& candidate) {
          return platform::give_name(temporary.handle, candidate.c_str());
        }))
      return fail();
    temporary.name = name;  // removed by fail() if what follows fails
  }
  const platform::Handle handle = temporary.handle;
  temporary.handle = platform::kNoHandle;
  if (!platform::close_file(handle)) return fail();
  if (!platform::rename_replacing(temporary.name.c_str(), temporary.image.c_str())) return fail();
  auto& names = hook.names_;
  names.erase(std::remove(names.begin(), names.end(), temporary.name), names.end());
  temporary.name.clear();
  return Step::kDone;
}

void Replacing::abandon(Temporary& temporary) {
  close_quietly(temporary);
  if (temporary.name.empty()) return;
  std::lock_guard<std::mutex> hold(hook.lock_);
  if (!hook.stopped_) platform::remove_file(temporary.name.c_str());
  auto& names = hook.names_;
  names.erase(std::remove(names.begin(), names.end(), temporary.name), names.end());
  temporary.name.clear();
}

bool flush_folder(const ReplacementPolicy& policy, const std::string& folder,
                  const std::string& image) {
  if (!policy.durable) return true;
  if (platform::flush_folder(folder.empty() ? "." : folder.c_str())) return true;
  if (errno == EACCES) return platform::flush_file_system_of(image.c_str());
  return errno == EINVAL;
}

}  // namespace denwin::series
