// What a run of denwin-series did with its temporaries, read from a trace
// of its system calls by strace: whether each temporary's data was flushed
// before it was given a name, and whether each was closed.
#pragma once

#include <string>
#include <vector>

namespace denwin_test {

// Why the program cannot be traced here (no strace, a wrapper of its own
// such as an emulator or a memory checker, a system that refuses
// ptrace); empty when it can.
std::string why_no_trace();

// The words that start the program under strace -f, its trace written to
// `trace_file`: for RunOptions-free use, put before the program's own.
std::vector<std::string> trace_command(const std::string& trace_file);

struct TemporaryTrace {
  int temporaries = 0;  // temporaries made, with or without a name
  int named = 0;        // of those, given an image's or a temporary name
  // Each naming (linkat, renameat) of a temporary whose data had not been
  // flushed (fdatasync or fsync) before, as the trace shows it.
  std::vector<std::string> named_unflushed;
  // Temporaries still open when the program ended, by their descriptor.
  std::vector<std::string> left_open;
};

// Reads the trace of a run (strace -f -o); the probe that a run makes to
// learn whether a folder can name a file made without a name is left out.
TemporaryTrace read_temporary_trace(const std::string& trace_file);

}  // namespace denwin_test
