// Placeholder: the application context that the shell is given at start-up.
#pragma once

namespace shell {
struct Context {};
}  // namespace shell
