#include "classify.h"

namespace classify {

const char* classify(std::string_view) { return "text"; }
bool looks_like_code(std::string_view) { return false; }

}  // namespace classify
