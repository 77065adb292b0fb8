/*
 * Checks that a list of names cut into shares can be put together again. keep_share works on plans
 * built by hand and must deal the names out round robin; merge_stats takes the -s texts of such
 * shares and must interleave them by the same rule and fold their series lines into one, or refuse
 * with an exact message. Both tests walk a table of cases that share no state, so a new case is
 * just a new row.
 */
#include "series/shard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace denwin::series {
namespace {

// Share K of N holds the places K, K + N, K + 2N and so on, counted from 1: 3/3 of these seven
// takes places 3 and 6, which are the names 2 and 5 because the names count from 0. A share past
// the end of the list, as 8/9, is empty and not an error.
TEST(KeepShare, KeepsEveryNthNameFromTheKth) {
  std::vector<const char*> names = {"0", "1", "2", "3", "4", "5", "6"};
  struct Case {
    long long shard, shards;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {1, 1, "0123456"}, {1, 2, "0246"}, {2, 2, "135"}, {3, 3, "25"},
      {7, 7, "6"},       {1, 7, "0"},    {8, 9, ""},    {1, 1000000000, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.shard) + "/" + std::to_string(c.shards));
    Plan plan;
    // The one image bears its input's name, so the check below can tell whether a job was kept as
    // a whole or its images ended up with another input.
    for (const char* name : names) plan.jobs.push_back(Job{name, {name}, 0, {}});
    keep_share(plan, c.shard, c.shards);
    std::string kept;
    for (const Job& job : plan.jobs) {
      kept += job.input;
      EXPECT_EQ(std::vector<std::string>{job.input}, job.images);
    }
    // Joining the inputs checks their order as well as the choice: 135 would not match 315.
    EXPECT_EQ(c.kept, kept);
  }
}

// A line is a name, the lowest and highest density, then a lowest and highest output level for
// each window; the series line has an empty name. Its columns are folded one by one: in the first
// case -5 and -1000.5 give -1000.5, 3 and 40000.000000001 give the latter, 0 and 3 give 0, and 9
// and 255 give 255.
TEST(MergeStats, GivesTheLinesOfOneRunOrSaysWhyNot) {
  struct Case {
    std::vector<ShardStats> shards;
    std::string merged;  // or the refusal
    // A refused row has to say false, or its message would be taken for the expected lines.
    bool merges = true;
  };
  // Shares are checked by names, not by lines: with d#1 to d#3, s1 has four file lines but two
  // names, a and d, against b in s2, a right split of three. In the refusals, the number after a
  // shard's name is the line in that shard's own text, counted from 1; those about a shard as a
  // whole have none.
  const std::vector<Case> cases = {
      // Round robin: shard 1 has places 1, 3, 5; shard 2 has 2, 4.
      {{{"s1", "a\t-5\t3\t0\t9\nc\t1\t2\t7\t7\ne\t0\t0\t1\t2\n\t-5\t3\t0\t9\n"},
        {"s2", "b\t-1000.5\t-7\t4\t255\nd\t8\t40000.000000001\t3\t8\n"
               "\t-1000.5\t40000.000000001\t3\t255\n"}},
       "a\t-5\t3\t0\t9\nb\t-1000.5\t-7\t4\t255\nc\t1\t2\t7\t7\nd\t8\t40000.000000001\t3\t8\n"
       "e\t0\t0\t1\t2\n\t-1000.5\t40000.000000001\t0\t255\n"},
      // The extremes compare as numbers, not as text.
      {{{"s1", "a\t-9\t10\t5\t6\n\t-9\t10\t5\t6\n"}, {"s2", "b\t-10\t9\t10\t60\n\t-10\t9\t10\t60\n"}},
       "a\t-9\t10\t5\t6\nb\t-10\t9\t10\t60\n\t-10\t10\t5\t60\n"},
      {{{"s1", "a\t-0.25\t-0.125\t1\t2\n\t-0.25\t-0.125\t1\t2\n"},
        {"s2", "b\t-0.5\t-0.2\t0\t2\n\t-0.5\t-0.2\t0\t2\n"}},
       "a\t-0.25\t-0.125\t1\t2\nb\t-0.5\t-0.2\t0\t2\n\t-0.5\t-0.125\t0\t2\n"},
      // Densities beyond 32 bits, and two windows.
      {{{"s1", "a\t-32767000000000\t1\t0\t1\t2\t3\n\t-32767000000000\t1\t0\t1\t2\t3\n"},
        {"s2", "b\t0\t32767999999999.999999999\t1\t0\t0\t9\n\t0\t32767999999999.999999999\t1\t0\t0\t9\n"}},
       "a\t-32767000000000\t1\t0\t1\t2\t3\nb\t0\t32767999999999.999999999\t1\t0\t0\t9\n"
       "\t-32767000000000\t32767999999999.999999999\t0\t1\t0\t9\n"},
      // One shard alone is its own run; shards without names print nothing.
      {{{"s1", "a\t1\t2\t3\t4\n\t1\t2\t3\t4\n"}}, "a\t1\t2\t3\t4\n\t1\t2\t3\t4\n"},
      {{{"s1", "a\t1\t2\t3\t4\n\t1\t2\t3\t4\n"}, {"s2", ""}, {"s3", ""}},
       "a\t1\t2\t3\t4\n\t1\t2\t3\t4\n"},
      {{{"s1", ""}, {"s2", ""}}, ""},
      // A data set of several frames has a line for each, which stay together.
      {{{"s1", "a\t1\t2\t3\t4\nd#1\t5\t6\t7\t8\nd#2\t-9\t6\t7\t9\nd#3\t5\t6\t0\t8\n"
               "\t-9\t6\t0\t9\n"},
        {"s2", "b\t1\t2\t3\t4\n\t1\t2\t3\t4\n"}},
       "a\t1\t2\t3\t4\nb\t1\t2\t3\t4\nd#1\t5\t6\t7\t8\nd#2\t-9\t6\t7\t9\nd#3\t5\t6\t0\t8\n"
       "\t-9\t6\t0\t9\n"},
      // Names that only look like frames are files of their own: x#2 with
      // no x#1 before it, y#1 with no y#2 after it, z#1 then z#3.
      {{{"s1", "x#2\t1\t2\t3\t4\ny#1\t1\t2\t3\t4\nz#1\t1\t2\t3\t4\n\t1\t2\t3\t4\n"},
        {"s2", "x#3\t1\t2\t3\t4\ny#2\t1\t2\t3\t4\nz#3\t1\t2\t3\t4\n\t1\t2\t3\t4\n"}},
       "x#2\t1\t2\t3\t4\nx#3\t1\t2\t3\t4\ny#1\t1\t2\t3\t4\ny#2\t1\t2\t3\t4\n"
       "z#1\t1\t2\t3\t4\nz#3\t1\t2\t3\t4\n\t1\t2\t3\t4\n"},
      // Densities not known ("-") are left out of the series line's.
      {{{"s1", "a\t-\t-\t0\t0\n\t-\t-\t0\t0\n"}, {"s2", "b\t-3\t7\t1\t2\n\t-3\t7\t1\t2\n"}},
       "a\t-\t-\t0\t0\nb\t-3\t7\t1\t2\n\t-3\t7\t0\t2\n"},
      {{{"s1", "a\t-\t-\t0\t0\n\t-\t-\t0\t0\n"}, {"s2", "b\t-\t-\t9\t9\n\t-\t-\t9\t9\n"}},
       "a\t-\t-\t0\t0\nb\t-\t-\t9\t9\n\t-\t-\t0\t9\n"},
      {{{"s1", "a\t-\t3\t0\t0\n\t-\t3\t0\t0\n"}}, "s1:1: not a -s line of denwin-series", false},
      // What does not merge.
      {{{"s1", "a\t1\t2\t3\t4\n\t1\t2\t3\t4"}}, "s1:2: the last line has no line break", false},
      {{{"s1", "a\t1\t2\t3\n\t1\t2\t3\n"}}, "s1:1: not a -s line of denwin-series", false},
      {{{"s1", "a\t1\t2\t3\t256\n"}}, "s1:1: not a -s line of denwin-series", false},
      {{{"s1", "a\t1\t2\t3\t04\n"}}, "s1:1: not a -s line of denwin-series", false},
      {{{"s1", "a\t1.\t2\t3\t4\n"}}, "s1:1: not a -s line of denwin-series", false},
      {{{"s1", "a\t1\t2x\t3\t4\n"}}, "s1:1: not a -s line of denwin-series", false},
      {{{"s1", "a\t0.0000000001\t2\t3\t4\n"}}, "s1:1: not a -s line of denwin-series", false},
      // Densities and levels as no run prints them.
      {{{"s1", "a\t-0\t2\t3\t4\n\t-0\t2\t3\t4\n"}}, "s1:1: not a -s line of denwin-series", false},
      {{{"s1", "a\t1\t007\t3\t4\n\t1\t007\t3\t4\n"}}, "s1:1: not a -s line of denwin-series", false},
      {{{"s1", "a\t1\t2.50\t3\t4\n\t1\t2.50\t3\t4\n"}}, "s1:1: not a -s line of denwin-series", false},
      {{{"s1", "a\t5\t2\t3\t4\n\t5\t2\t3\t4\n"}}, "s1:1: not a -s line of denwin-series", false},
      {{{"s1", "a\n"}}, "s1:1: not a -s line of denwin-series", false},
      {{{"s1", "\n"}}, "s1:1: not a -s line of denwin-series", false},
      {{{"s1", std::string("a\0b\t1\t2\t3\t4\n", 13)}}, "s1:1: not a -s line of denwin-series",
       false},
      {{{"s1", "a\t1\t2\t3\t4\n\t1\t2\t3\t4\n"}, {"s2", "b\t1\t2\t3\t4\t5\t6\n"}},
       "s2:1: the line is of other windows than the lines before it", false},
      {{{"s1", "a\t1\t2\t3\t4\n\t1\t2\t3\t4\nb\t1\t2\t3\t4\n"}},
       "s1:3: a line after the series line", false},
      {{{"s1", "a\t1\t2\t3\t4\n"}},
       "s1: the lines of its files and the series line do not come together", false},
      {{{"s1", "\t1\t2\t3\t4\n"}},
       "s1: the lines of its files and the series line do not come together", false},
      // Shares of one list differ by at most one name, the first ones larger.
      {{{"s1", "a\t1\t2\t3\t4\n\t1\t2\t3\t4\n"},
        {"s2", "b\t1\t2\t3\t4\nc\t1\t2\t3\t4\n\t1\t2\t3\t4\n"}},
       "s1: holds the lines of 1 files, where shard 1/2 of a series of 3 converts 2: give the -s "
       "lines of shards 1/N to N/N in order, of runs that ended with status 0",
       false},
      {{{"s1", ""}, {"s2", "b\t1\t2\t3\t4\n\t1\t2\t3\t4\n"}},
       "s1: holds the lines of 0 files, where shard 1/2 of a series of 1 converts 1: give the -s "
       "lines of shards 1/N to N/N in order, of runs that ended with status 0",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.merged);
    std::string refusal;
    const auto merged = merge_stats(c.shards, refusal);
    // Ends the test on a wrong outcome, since reading merged below is undefined when it holds
    // nothing.
    ASSERT_EQ(c.merges, merged.has_value()) << refusal;
    // The whole refusal is compared, so rewording a message in merge_stats means changing its rows
    // too.
    EXPECT_EQ(c.merged, c.merges ? *merged : refusal);
  }
}

}  // namespace
}  // namespace denwin::series
