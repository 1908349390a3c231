#include "sensitive.h"

namespace sensitive {

bool is_sensitive(std::string_view) { return false; }

}  // namespace sensitive
