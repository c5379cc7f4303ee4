#pragma once

#include <memory>

class MainProcess;

// Carries the process from thread set-up to shut-down.
class MainRunner {
 public:
  virtual ~MainRunner() = default;
  // A code of 0 or more ends the process with it; -1 means go on and run.
  virtual int Initialize() = 0;
  virtual int Run() = 0;
  virtual void Shutdown() = 0;

  static std::unique_ptr<MainRunner> Create();
};

// The whole life of the client process; returns its exit code.
int RunClient(int argc, char** argv);
