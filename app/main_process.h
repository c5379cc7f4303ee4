#pragma once

#include <chrono>
#include <memory>

#include "app/login_service.h"
#include "app/thread_impl.h"
#include "platform/base/message_loop.h"

// The process-lifetime object: the UI loop, the named threads and (later)
// the account service.
class MainProcess {
 public:
  MainProcess();
  // Clears the process-wide pointer, then stops and deletes the worker
  // threads in reverse order, then the UI thread and its loop.
  virtual ~MainProcess();

  static MainProcess* Get();

  // Wraps the main thread as the UI thread and starts threads 1 to 4.
  void CreateThreads();
  base::MessageLoop* ui_loop() const { return ui_loop_.get(); }

  // The account service, created (and started) on the first request.
  LoginService* login_service();

  int exit_code() const { return exit_code_; }
  void set_exit_code(int code) { exit_code_ = code; }

  // Flushes the IoThread and shuts the blocking pool down; a watchdog ends
  // the process with exit code 0 when that takes longer than |watchdog|.
  static void ShutdownThreadAndCleanUp(std::chrono::milliseconds watchdog = std::chrono::milliseconds(10000));

 private:
  int exit_code_ = 0;
  std::unique_ptr<base::MessageLoop> ui_loop_;
  std::unique_ptr<ThreadImpl> ui_thread_;
  std::unique_ptr<SubThread> threads_[4];
  std::unique_ptr<LoginService> login_service_;
};
