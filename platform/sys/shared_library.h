#pragma once

#include <string>

namespace sys {

// A library opened when first needed rather than by the dynamic loader at
// start (the window's start pays for every library it names), kept for the
// process's life.
class SharedLibrary {
 public:
  // Opens |soname|; a failure is logged.
  explicit SharedLibrary(const char* soname);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }

  // Sets |call| to the library's |symbol|; false (logged) when it has none.
  template <typename F>
  bool Bind(const char* symbol, F* call) const {
    *call = reinterpret_cast<F>(Find(symbol));
    return *call != nullptr;
  }

 private:
  void* Find(const char* symbol) const;

  std::string soname_;
  void* handle_ = nullptr;
};

}  // namespace sys
