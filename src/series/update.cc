/*
 * Drops from a plan the jobs whose images are all newer than their input, in one pass that packs
 * the others to the front.
 */
#include "series/update.h"

#include <cstdint>

#include "platform/platform.h"

namespace denwin::series {

namespace {

bool up_to_date(const Plan& plan, const Job& job) {
  std::int64_t input = 0;
  if (job.kind != platform::FileKind::kRegular || !platform::modified_at(job.input, input))
    return false;
  for (std::size_t k = 0; k < job.images.size(); ++k) {
    const std::size_t folder = image_folder(job, k);
    const std::string& image = job.images[k];
    std::int64_t written = 0;
    // Equal times count as out of date, since the input may have changed again within one clock
    // tick.
    if (!platform::modified_at(plan.receiving[folder], image.c_str() + plan.folders[folder].size(),
                               written) ||
        written <= input)
      return false;
  }
  return true;
}

}  // namespace

std::size_t drop_up_to_date(Plan& plan) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
    settle_names(plan.jobs[i]);
    if (up_to_date(plan, plan.jobs[i])) continue;
    // A job must not be moved onto itself, which could leave it empty.
    if (kept != i) plan.jobs[kept] = std::move(plan.jobs[i]);
    ++kept;
  }
  const std::size_t dropped = plan.jobs.size() - kept;
  plan.jobs.erase(plan.jobs.begin() + static_cast<std::ptrdiff_t>(kept), plan.jobs.end());
  return dropped;
}

}  // namespace denwin::series
