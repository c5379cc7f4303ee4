/*
 * Ties a tunnel engine to one hidden window: posted messages and timers come in through Dispatch,
 * go to the engine, and its state changes go out through EngineState to the observer. The deadline
 * timer is handled here, and everything else is passed on. Apart from construction and Close,
 * these calls check that they run on the thread that owns the host.
 */
#include "ov/common/engine_host.h"

#include "platform/base/message_loop.h"

EngineHost::EngineHost(VpnManager* self, Engine* engine, std::string name)
    : engine_(engine),
      state_(self),
      window_(std::make_unique<sys::MessageWindow>(
          std::move(name), base::MessageLoop::current(),
          [this](unsigned message, uintptr_t wparam, intptr_t lparam) { return Dispatch(message, wparam, lparam); })),
      poster_(window_->GetPoster()) {}

EngineHost::~EngineHost() { Close(); }

// Dropping the window turns later SetTimer and KillTimer calls into no-ops, so a second Close does
// no harm.
void EngineHost::Close() { window_.reset(); }

void EngineHost::SetTimer(unsigned id, unsigned interval_ms) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  if (window_) window_->SetTimer(id, interval_ms);
}

void EngineHost::KillTimer(unsigned id) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  if (window_) window_->KillTimer(id);
}

void EngineHost::Change(int new_state, bool report) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  // Runs even when the state is already held, in which case EngineState reports nothing.
  if (new_state == kVpnConnectFailed || new_state == kVpnDisconnected) engine_->OnAttemptOver();
  state_.Change(new_state, report);
}

void EngineHost::End() {
  CHECK_ON_OWN_THREAD(thread_checker_);
  StopDeadline();
  if (state() == kVpnConnecting) {
    Change(kVpnConnectFailed);
  } else if (state() == kVpnConnected) {
    Change(kVpnDisconnected);
  }
}

bool EngineHost::Dispatch(unsigned message, uintptr_t wparam, intptr_t lparam) {
  CHECK_ON_OWN_THREAD(thread_checker_);
  if (message == sys::MessageWindow::kTimerMessage && wparam == kTimerConnecting) {
    // Stopped before the engine is told, so a deadline its handler starts is not killed here.
    StopDeadline();
    engine_->OnConnectingTimeout();
    return true;
  }
  return engine_->OnEngineMessage(message, wparam, lparam);
}
