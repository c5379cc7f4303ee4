#pragma once

#include <json/json.h>

#include <string>

#include "helper/helper_protocol.h"

namespace helper {

// Runs |op| for the installation in |install_dir| (its tunnel device
// installer and engine programs); the result of a response.
Json::Value RunOp(Op op, const std::string& install_dir);

}  // namespace helper
