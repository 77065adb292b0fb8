// What the command-line fuzz targets share: the fuzz bytes as an argument
// list, and the check that stops a run at the first difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// The bytes split at every zero byte, each part one argument: the
// arguments that follow the program's name, as both parsers take them.
inline std::vector<std::string> split_arguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += static_cast<char>(data[i]);
  }
  return args;
}

inline std::vector<const char*> texts_of(const std::vector<std::string>& args) {
  std::vector<const char*> texts;
  for (const auto& a : args) texts.push_back(a.c_str());
  return texts;
}

inline void expect(bool condition) {
  if (!condition) std::abort();
}

}  // namespace fuzz
