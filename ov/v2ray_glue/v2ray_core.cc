/*
 * Runs the V2Ray core as a child process and turns its output into window messages. Start launches
 * the program with one reader for each output pipe; the reader threads classify lines and post to
 * the attached owner. Every message carries the number of the run it came from, and ending a run
 * advances the current number, which marks late messages as old. The configuration file must exist
 * before Start.
 */
#include "ov/v2ray_glue/v2ray_core.h"

#include <unistd.h>

#include <filesystem>

#include "ov/util/engine_programs.h"
#include "ov/util/logmanager.h"
#include "platform/sys/pipe.h"
#include "platform/sys/process.h"
#include "platform/sys/run_dir.h"
#include "util/sysinfo.h"
#include "util/text.h"

using VxGlue::LogPrintf;

// Recognises the core's state from one line of output. The banner only yields the version, which
// |version| must keep between calls, since later lines are compared with it.
CoreLine ClassifyCoreLine(const std::string& line, std::string* version) {
  if (line.rfind("V2Ray ", 0) == 0) {
    const size_t space = line.find(' ');
    const size_t paren = line.find('(');
    // In "V2Ray 1.2 (x)" the space is at 5 and the parenthesis at 10, so four characters from 6
    // are taken: "1.2" and the blank after it.
    if (space >= 1 && paren != std::string::npos && paren >= 1 && paren > space) {
      *version = line.substr(space + 1, paren - space - 1);
    }
    return CoreLine::kNothing;
  }
  // The version is tested for being empty because an empty string is found in any line, which
  // would make all of them count as running.
  if (line.find("v2ray.com/core: V2Ray") != std::string::npos || line.find("started") != std::string::npos ||
      (!version->empty() && line.find(*version) != std::string::npos)) {
    return CoreLine::kRunning;
  }
  if (line.rfind("main: failed", 0) == 0) return CoreLine::kFailed;
  if (line.rfind("Failed to", 0) == 0 && line.find("failed to listen") != std::string::npos) return CoreLine::kFailed;
  return CoreLine::kNothing;
}

V2RayCore* V2RayCore::GetInstance() {
  static V2RayCore core;
  return &core;
}

V2RayCore::V2RayCore()
    : core_directory_(util::GetProgramDirectory() + "/core"), executable_(core_directory_ + "/v2ray") {}

std::string V2RayCore::config_path() const {
  const std::string dir = sys::ProcessRunDirectory();
  return dir.empty() ? std::string() : dir + "/config.gen.json";
}

void V2RayCore::RemoveConfig() {
  const std::string path = config_path();
  if (!path.empty()) unlink(path.c_str());
}

void V2RayCore::Attach(const void* owner, sys::MessageWindow::Poster poster) {
  std::lock_guard<std::mutex> lock(readers_lock_);
  owner_ = owner;
  poster_ = std::move(poster);
}

void V2RayCore::Detach(const void* owner) {
  std::lock_guard<std::mutex> lock(readers_lock_);
  // A former owner that detaches late must not remove the poster of the one that has replaced it.
  if (owner != owner_) return;
  owner_ = nullptr;
  poster_.reset();
}

V2RayCore::~V2RayCore() {
  LogPrintf("V2RayCore destroy");
  // Destroying a reader joins its thread, whose callbacks use the locks and the poster, so this is
  // done while those members still exist. It waits until the core's pipes are closed.
  output_reader_.reset();
  error_reader_.reset();
}

// An earlier run must be over or ending by now, because replacing its readers waits for its pipes
// to close.
bool V2RayCore::Start() {
  auto is_file = [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
  };
  const std::string config = config_path();
  if (!is_file(executable_) || config.empty() || !is_file(config)) return false;
  {
    std::lock_guard<std::mutex> lock(version_lock_);
    // Otherwise the previous run's version could mark a line of this one as running.
    version_.clear();
  }
  sys::PipePair out, err;
  bool ok = true;
  if (!out.Create()) {
    LogPrintf("Create output pipe failed.");
    ok = false;
  } else if (!err.Create()) {
    LogPrintf("Create error pipe failed.");
    ok = false;
  }
  pid_t pid = -1;
  if (ok) {
    sys::SpawnOptions options;
    options.stdout_fd = out.write_end();
    options.stderr_fd = err.write_end();
    pid = sys::SpawnProcess({executable_, "-config", config, "-format", "json"}, options);
    if (pid < 0) {
      LogPrintf("Create process failed.");
      ok = false;
    }
  }
  if (!ok) {
    LogPrintf("Create ProcessRun failed.");
    return false;
  }
  // The child has its own copies. While this process held a write end, the reader would never see
  // the end of the pipe and its thread could not finish.
  out.CloseWrite();
  err.CloseWrite();
  std::unique_ptr<VxGlue::PipeReader> old_output, old_error;
  {
    std::lock_guard<std::mutex> lock(readers_lock_);
    // The number and the readers change under one lock, so a callback sees either the old run or
    // the new. The threads start under it too, and their first messages wait until both readers
    // are in place.
    readers_run_ = ++run_;
    old_output = std::move(output_reader_);
    old_error = std::move(error_reader_);
    output_reader_ = std::make_unique<VxGlue::PipeReader>(out.TakeRead(), this);
    error_reader_ = std::make_unique<VxGlue::PipeReader>(err.TakeRead(), this);
    output_reader_->Start();
    error_reader_->Start();
  }
  // Joined outside the lock: their last callbacks take it.
  old_output.reset();
  old_error.reset();
  process_ = pid;
  return true;
}

// Advances run_ but not readers_run_. After a first Start both are 1; this makes run_ 2, while
// messages still coming from the readers say 1.
void V2RayCore::EndRun() {
  std::lock_guard<std::mutex> lock(readers_lock_);
  ++run_;
}

void V2RayCore::ReleaseProcess() {
  if (process_ <= 0) return;
  // Done before the stop, so that the closing pipes already report for a finished run.
  EndRun();
  // Forgotten, a live core would hold the local port and run on unwatched.
  StopEngineProcess(process_);
  process_ = -1;
  LogPrintf("waitFor child process Finished.");
}

// Hands the process over: the caller must now stop it, as ReleaseProcess no longer knows the pid.
pid_t V2RayCore::TakeProcess() {
  if (process_ > 0) EndRun();
  const pid_t pid = process_;
  process_ = -1;
  return pid;
}

void V2RayCore::PostFromReader(VxGlue::PipeReader* reader, unsigned message) {
  std::lock_guard<std::mutex> lock(readers_lock_);
  if (reader != output_reader_.get() && reader != error_reader_.get()) return;  // an earlier run's
  // For a closed pipe, 1 means the error pipe and 0 the output pipe; other messages carry 0.
  const uintptr_t wparam = message == kMsgPipeClosed && reader == error_reader_.get() ? 1 : 0;
  if (poster_) poster_->Post(message, wparam, readers_run_);
}

void V2RayCore::OnLine(VxGlue::PipeReader* reader, const std::string& line) {
  CoreLine kind;
  {
    // Both reader threads come through here and share version_. The lock is released before
    // posting, so it is never held together with readers_lock_.
    std::lock_guard<std::mutex> lock(version_lock_);
    kind = ClassifyCoreLine(line, &version_);
  }
  if (kind == CoreLine::kRunning) PostFromReader(reader, kMsgRunning);
  if (kind == CoreLine::kFailed) PostFromReader(reader, kMsgFailed);
}

void V2RayCore::OnClosed(VxGlue::PipeReader* reader) {
  LogPrintf("OnPipeClose");
  PostFromReader(reader, kMsgPipeClosed);
}
