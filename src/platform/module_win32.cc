// Windows loads no module: the programs there are built whole.
#include <string>
#include <utility>

#include "platform/platform.h"

namespace denwin::platform {

Module::~Module() = default;

Module::Module(Module&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Module& Module::operator=(Module&& other) noexcept {
  // Nothing needs unloading first: load_module(), the one friend that could set a handle, sets
  // none here.
  handle_ = std::exchange(other.handle_, nullptr);
  return *this;
}

Module::Function Module::function(const char*) const { return nullptr; }

// Fails for every path and leaves the caller's module as it was.
bool load_module(const std::string& path, Module&, std::string& reason) {
  reason = path + ": modules are not loaded on Windows";
  return false;
}

// The folder is left untouched, so callers must test the result.
bool program_folder(std::string&, std::string& reason) {
  reason = "the program's folder is not looked up on Windows";
  return false;
}

}  // namespace denwin::platform
