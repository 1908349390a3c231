#include "urlclean.h"

namespace urlclean {

std::optional<std::string> clean(std::string_view) { return std::nullopt; }
bool is_tracking(std::string_view) { return false; }

}  // namespace urlclean
