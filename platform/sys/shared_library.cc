/*
 * Opens a library with dlopen and looks up its symbols; after a failed open the handle stays null
 * and each lookup returns null without another log line.
 */
#include "platform/sys/shared_library.h"

#include <dlfcn.h>

#include "platform/base/logging.h"

namespace sys {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) LOG(ERROR) << "cannot load " << soname_ << ": " << dlerror();
}

void* SharedLibrary::Find(const char* symbol) const {
  if (!handle_) return nullptr;
  void* found = dlsym(handle_, symbol);
  if (!found) LOG(ERROR) << soname_ << " has no " << symbol;
  return found;
}

}  // namespace sys
