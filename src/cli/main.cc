// denwin: turns a raw slice of 16-bit densities into an 8-bit greyscale
// Targa image through a density window.
#include <cstdio>

#include "cli/command_line.h"
#include "cli/messages.h"
#include "cli/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  denwin::platform::reserve_standard_streams();
  denwin::platform::ignore_write_signals();
  const auto options = denwin::parse_command_line(argc - 1, argv + 1);
  int status = denwin::kExitSuccess;
  if (options)
    status = denwin::run_conversion(*options, stdout);
  else
    std::printf("%s\n", denwin::kUsageLine);
  // Messages that cannot reach standard output make the run a failure.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    status = denwin::kExitFailure;
  return status;
}
