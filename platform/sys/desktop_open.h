#pragma once

#include <functional>
#include <string>

namespace sys {

// What became of a link handed to the desktop.
enum class OpenResult {
  kOpened,
  kNoProgram,  // nothing on this desktop opens it (a mail link without a mail program)
  kFailed,
};

// The shell's "open": |url| (a web page, a mailto: link, a file) handed to
// the desktop's program for it through xdg-open, as one argument (nothing
// in it is a switch or goes through a shell). |done| runs on the calling
// loop's thread once xdg-open has answered, which may be when the program
// it started ends.
void OpenWithDesktop(const std::string& url, std::function<void(OpenResult)> done);

// xdg-open's exit status as a result.
OpenResult OpenResultFromExit(int wait_status);

}  // namespace sys
