/*
 * Wraps the system's dynamic loader in Module, which owns one dlopen() handle, and finds the
 * running program's folder through /proc. load_module() fills a Module, function() looks names up
 * in it, and destruction or move assignment unloads it, so pointers from function() must not
 * outlive their Module.
 */
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace denwin::platform {

Module::~Module() {
  if (handle_ != nullptr) dlclose(handle_);
}

Module::Module(Module&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Module& Module::operator=(Module&& other) noexcept {
  // Without this test a self-move would close the handle and then keep it.
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Module::Function Module::function(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<Function>(dlsym(handle_, name));
}

bool load_module(const std::string& path, Module& module, std::string& reason) {
  if (path.empty() || path[0] != '/') {
    reason = path + ": not an absolute name";
    return false;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    reason = why != nullptr ? why : path + ": cannot be loaded";
    return false;
  }
  // Unloads what the caller's module held; a failed load returns earlier and leaves that in place.
  module = Module();
  module.handle_ = handle;
  return true;
}

bool program_folder(std::string& folder, std::string& reason) {
  std::string name(256, '\0');
  for (;;) {
    const ssize_t got = readlink("/proc/self/exe", &name[0], name.size());
    if (got < 0) {
      reason = std::string("/proc/self/exe: ") + std::strerror(errno);
      return false;
    }
    // readlink() cuts a long name without an error, so a full buffer (256 of 256) is retried at
    // 512.
    if (static_cast<std::size_t>(got) < name.size()) {
      name.resize(static_cast<std::size_t>(got));
      break;
    }
    name.resize(name.size() * 2);
  }
  const std::size_t slash = name.rfind('/');
  if (name.empty() || name[0] != '/' || slash == std::string::npos) {
    reason = "/proc/self/exe: " + name + ": not an absolute name";
    return false;
  }
  // "/opt/x" gives "/opt", but "/x" gives "/", not an empty name.
  folder = name.substr(0, slash == 0 ? 1 : slash);
  return true;
}

}  // namespace denwin::platform
