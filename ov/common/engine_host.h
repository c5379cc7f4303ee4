#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ov/common/vpn_manager.h"
#include "platform/base/thread_checker.h"
#include "platform/compat/message_window.h"

// What the three tunnel engines share, written once: the hidden window their
// threads post to, the connecting deadline, the state with its observer and
// the one way an attempt ends. The engine keeps its own class and messages;
// the host lives inside it, on the UI thread.
class EngineHost {
 public:
  // The connecting deadline's window timer (the same number in every engine).
  static constexpr unsigned kTimerConnecting = 1002;

  // The engine's side, called on the UI thread.
  class Engine {
   public:
    // A posted message or a timer other than the deadline; true when handled.
    virtual bool OnEngineMessage(unsigned message, uintptr_t wparam, intptr_t lparam) = 0;
    // The deadline has passed (it is already stopped).
    virtual void OnConnectingTimeout() = 0;
    // The attempt is over (connect failed or disconnected is about to be
    // set): what it left behind goes.
    virtual void OnAttemptOver() {}

   protected:
    ~Engine() = default;
  };

  EngineHost(VpnManager* self, Engine* engine, std::string name);
  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  // The engine's destructor calls this first: from then on nothing posted or
  // timed reaches it.
  void Close();

  // Any thread; copies stay usable (and harmless) after Close.
  const sys::MessageWindow::Poster& poster() const { return poster_; }
  void Post(unsigned message, uintptr_t wparam = 0, intptr_t lparam = 0) const {
    poster_.Post(message, wparam, lparam);
  }

  // UI thread.
  void SetTimer(unsigned id, unsigned interval_ms);
  void KillTimer(unsigned id);
  void StartDeadline(unsigned timeout_ms) { SetTimer(kTimerConnecting, timeout_ms); }
  void StopDeadline() { KillTimer(kTimerConnecting); }

  void SetObserver(ClientCb* observer) { state_.SetObserver(observer); }
  ClientCb* observer() const { return state_.observer(); }
  // Any thread may read it.
  int state() const { return state_.state(); }
  // Connect failed and disconnected end the attempt: OnAttemptOver runs
  // first. |report| false changes it silently (an engine being destroyed).
  void Change(int new_state, bool report = true);
  // Ends what runs, with the deadline stopped: connecting becomes connect
  // failed, connected becomes disconnected; any other state is kept.
  void End();

 private:
  base::ThreadChecker thread_checker_;  // the UI thread
  bool Dispatch(unsigned message, uintptr_t wparam, intptr_t lparam);

  Engine* engine_;
  EngineState state_;
  std::unique_ptr<sys::MessageWindow> window_;
  sys::MessageWindow::Poster poster_;
};
