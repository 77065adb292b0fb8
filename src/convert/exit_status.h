// The exit statuses both programs share.
#pragma once

namespace denwin {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // a file failed; its message says which

}  // namespace denwin
