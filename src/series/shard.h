// A shard of a series: the share of its names that one of N runs converts
// (--shard=K/N), and the -s lines of the N runs merged into those of one
// run over the whole list (--merge-stats).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "series/plan.h"

namespace denwin::series {

// Keeps in `plan` only the jobs of share `shard` of `shards`, in their
// order.  The plan was made, and its images checked, for every name.
void keep_share(Plan& plan, long long shard, long long shards);

// One shard's -s lines as printed, and the name they are known by in
// messages.
struct ShardStats {
  std::string name;
  std::string text;
};

// The -s lines of one run over the whole list, from those of shards 1/N to
// N/N (`shards`, N of them, in that order), each run with status 0: the
// files' lines in the order of the names (a data set of several frames
// has a line for each, NAME#1, NAME#2 ..., which stay together), then the
// series line.  Nothing,
// with `refusal` (without the program's name) set, when the texts are not
// that: a line that is no -s line, lines of different windows, a file's
// line after the series line, or files whose counts are not those of the
// shares of one list.
std::optional<std::string> merge_stats(const std::vector<ShardStats>& shards,
                                       std::string& refusal);

// Reads the file `name` whole into `text`; the refusal (without the
// program's name) when it cannot be.
std::optional<std::string> read_stats_file(const char* name, std::string& text);

}  // namespace denwin::series
