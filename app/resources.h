#pragma once

#include <string_view>

// Resources built into the executable from res/ and skin/: found by
// type and id as the program names them; empty when there is no such one.
std::string_view LoadResource(std::string_view type, int id);
