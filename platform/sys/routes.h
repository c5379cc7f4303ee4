#pragma once

#include <json/json.h>

#include <string>
#include <vector>

// The routes and rules earlier versions made for their blocks, taken away
// when their record is found (the packet filter does that work now).
namespace sys::routes {

// The words of one "ip" command that added a route or a rule; the same
// words with "del" for "add" take it away again.
using Command = std::vector<std::string>;

// Takes away what the commands made, last first.
void Undo(const std::vector<Command>& made);
// Read back from a record, leaving out any command that is not one of the
// forms those versions made.
std::vector<Command> FromJson(const Json::Value& record);

}  // namespace sys::routes
