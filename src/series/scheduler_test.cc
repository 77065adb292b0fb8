// The scheduler when memory runs out in a worker, after some images of a
// batch are renamed into place and before the others are.  This program
// replaces the global operator new: once armed, the Nth allocation in a
// thread other than the test's fails, for every N in turn.
#include "series/program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "series_in_process.h"
#include "test_files.h"

namespace {

// Allocations in other threads still to succeed before one fails; -1 when
// none is to fail.
std::atomic<long> allocations_left{-1};
std::atomic<bool> allocation_failed{false};
std::thread::id test_thread;

}  // namespace

void* operator new(std::size_t size) {
  if (allocations_left.load() >= 0 && std::this_thread::get_id() != test_thread &&
      allocations_left.fetch_sub(1) == 0) {
    allocation_failed = true;
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// GCC takes the free of what this operator new returned for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace denwin::series {
namespace {

using denwin_test::TempDir;

// A file is reported failed exactly when its images are not all in place,
// whichever allocation of a worker fails: a file renamed into place before
// the failure is converted, with its -s line; one not yet renamed fails
// with the reason and leaves no image and no temporary.
TEST(SchedulerWithoutMemory, FailsOnlyTheFilesNotYetInPlace) {
  test_thread = std::this_thread::get_id();
  TempDir in, out, whole;
  const std::vector<std::string> names = {in.file("a.raw"), in.file("b.raw"), in.file("c.raw")};
  for (const std::string& name : names)
    denwin_test::write_file(name, denwin_test::slice_file(denwin_test::every_sample()));
  const std::vector<std::string> endings = {".c40w400.tga", ".c50w350.tga"};
  const auto run = [&](const std::string& folder, std::string& printed, std::string& said) {
    std::vector<const char*> args = {"-s", "-j1", "-o", folder.c_str(), "--window=40,400",
                                     "--window=50,350"};
    for (const std::string& name : names) args.push_back(name.c_str());
    denwin_test::InProcessRun ran = denwin_test::run_in_process(args);
    printed = std::move(ran.out);
    said = std::move(ran.err);
    return ran.ending.status;
  };
  std::string whole_out, whole_err;
  ASSERT_EQ(0, run(whole.path(), whole_out, whole_err)) << whole_err;

  int some_in_place_some_failed = 0;
  for (long n = 0; n < 100000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    for (const std::string& name : out.names()) std::remove(out.file(name).c_str());
    std::string printed, said;
    allocation_failed = false;
    allocations_left = n;
    const int status = run(out.path(), printed, said);
    allocations_left = -1;
    if (!allocation_failed) break;
    bool any_named = false, any_in_place = false;
    for (const std::string& name : names) {
      const std::string base = name.substr(in.path().size() + 1, 1);
      int in_place = 0;
      for (const std::string& ending : endings) {
        const auto image = denwin_test::read_file(out.file(base + ending));
        if (image) {
          EXPECT_EQ(*denwin_test::read_file(whole.file(base + ending)), *image) << base + ending;
          ++in_place;
        }
      }
      const bool named = said.find("denwin-series: " + name + ": ") != std::string::npos;
      const bool printed_line = printed.find(name + "\t") != std::string::npos;
      const bool all_in_place = in_place == static_cast<int>(endings.size());
      EXPECT_NE(all_in_place, named) << name << "\n" << said;
      EXPECT_EQ(all_in_place, printed_line) << name << "\n" << printed;
      any_named = any_named || named;
      any_in_place = any_in_place || all_in_place;
    }
    EXPECT_EQ(any_named ? 1 : 0, status) << said;
    some_in_place_some_failed += any_named && any_in_place;
    for (const std::string& name : out.names()) EXPECT_NE('.', name[0]) << "a temporary: " << name;
    if (::testing::Test::HasFailure()) break;
  }
  // Some failure came between the renames of one batch.
  EXPECT_GT(some_in_place_some_failed, 0);
}

}  // namespace
}  // namespace denwin::series
