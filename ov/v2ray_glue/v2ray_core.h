#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ov/util/pipe_reader.h"
#include "platform/compat/message_window.h"

// What one line of the core's output means to the engine.
enum class CoreLine { kNothing, kRunning, kFailed };
// Reads one line; a banner line ("V2Ray 4.34.0 (…") records the version text
// in |version| (the characters between the first space and the first "(").
CoreLine ClassifyCoreLine(const std::string& line, std::string* version);

// Runs core/v2ray with config.gen.json of the process's run directory as a
// child process and turns its output into events for the V2Ray engine. One
// per process.
class V2RayCore : public VxGlue::PipeReader::Listener {
 public:
  // Every event carries the run it belongs to (lparam; see run()). 2029's
  // wparam is 1 for the error pipe, 0 for the output pipe.
  static constexpr unsigned kMsgRunning = 2027;
  static constexpr unsigned kMsgPipeClosed = 2029;
  static constexpr unsigned kMsgFailed = 2030;

  static V2RayCore* GetInstance();

  // Where the events go: the hidden window of the engine |owner|. A new
  // engine may attach before the last one detaches; only the attached one's
  // Detach stops the events.
  void Attach(const void* owner, sys::MessageWindow::Poster poster);
  void Detach(const void* owner);
  bool Start();
  // Lets an earlier process go: one still running is stopped (in the
  // background, sys::StopProcess).
  void ReleaseProcess();
  // Takes the running process out (the engine stops it); -1 when none.
  pid_t TakeProcess();
  // Both end the run: what its pipes say while the process ends (their
  // close above all) no longer counts, also before a next run starts.
  pid_t process() const { return process_; }
  // The current run; events of earlier runs, still queued when a new one
  // starts, carry older numbers.
  intptr_t run() const { return run_.load(); }
  const std::string& core_directory() const { return core_directory_; }
  // The configuration's place (it holds the node's credentials: the run
  // directory, mode 0600); empty when there is none.
  std::string config_path() const;
  // Removes the configuration: the core reads it only at its start.
  void RemoveConfig();

 private:
  V2RayCore();
  ~V2RayCore();
  void OnLine(VxGlue::PipeReader* reader, const std::string& line) override;
  void OnClosed(VxGlue::PipeReader* reader) override;
  // Posts |message| for a reader of the current run (wparam as above);
  // a reader of an earlier run posts nothing.
  void PostFromReader(VxGlue::PipeReader* reader, unsigned message);
  void EndRun();

  pid_t process_ = -1;
  std::mutex readers_lock_;  // the reader threads compare against these and post
  const void* owner_ = nullptr;
  std::optional<sys::MessageWindow::Poster> poster_;
  std::unique_ptr<VxGlue::PipeReader> output_reader_;
  std::unique_ptr<VxGlue::PipeReader> error_reader_;
  std::atomic<intptr_t> run_{0};
  intptr_t readers_run_ = 0;  // the run the readers belong to
  std::string core_directory_;
  std::string executable_;
  std::mutex version_lock_;
  std::string version_;
};
