#pragma once

namespace base {

// Where a posted closure came from; carried for diagnostics only.
struct Location {
  const char* function = "";
  const char* file = "";
  int line = 0;
};

}  // namespace base

#define FROM_HERE (::base::Location{__func__, __FILE__, __LINE__})
