// --update: the inputs whose images are all newer than they are, as make
// and rsync --update decide, left out of a run.
#pragma once

#include <cstddef>

#include "series/plan.h"

namespace denwin::series {

// Removes from `plan` each job whose input is a regular file and each of
// whose images exists as a regular file modified later than the input;
// the others keep their order.  Returns how many were removed.  Only the
// times are compared: a change of the options is not seen.
std::size_t drop_up_to_date(Plan& plan);

}  // namespace denwin::series
