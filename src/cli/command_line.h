// The command line: denwin infile outfile [-l] [-u] [-h] [-s]
#pragma once

#include <cstdint>
#include <optional>

namespace denwin {

struct ConversionOptions {
  // Both point into the argument list, which outlives the run; a name is
  // taken whole, whatever its length.
  const char* input_name = "";
  const char* output_name = "";
  std::int16_t lower = 0;
  std::int16_t upper = 255;
  std::int16_t header_blocks = 1;
  bool show_stats = false;
};

// Reads the arguments that follow the program's name.  An argument that
// begins with "-" or "/" is an option; the first other argument names the
// input, the last further one the output.  Returns nothing when the command
// line is unusable: an unknown option letter, an option value outside
// -32768..32767, or a missing name.
std::optional<ConversionOptions> parse_command_line(int count,
                                                    const char* const* args);

}  // namespace denwin
