#pragma once

#include <memory>

#include "app/thread_impl.h"
#include "app/thread_task.h"
#include "platform/compat/message_ids.h"

// How a finished task travels back to the UI thread, owned all the way
// (OwnedTask): whatever drops it (a receiver gone, a loop ended) deletes it.
//
// Way 1, window messages: the main window's OnCallBack routes by task name.
enum class TaskAction {
  kPostMessage,    // post |message| to the main window with the task
  kStorePublicIp,  // copy the task's public IP into the process value, delete
  kDelete,         // nobody uses the result
};

struct TaskRoute {
  TaskAction action;
  unsigned message;  // for kPostMessage
};

constexpr unsigned kMsgHttpPost = sys::kWmUser + 101;       // 1125, server list
constexpr unsigned kMsgPingCmd = sys::kWmUser + 102;        // 1126, node probes
constexpr unsigned kMsgStatTask = sys::kWmUser + 106;       // 1130, beacons
constexpr unsigned kMsgReportConnect = sys::kWmUser + 111;  // 1135, connection reports

// Names are compared as exact wide strings.
TaskRoute RouteFinishedTask(const wchar_t* task_name);

// Way 2, posted closures: |method| of |receiver| runs on the UI thread with
// the task. When the UI thread is gone the task is deleted here instead.
template <typename T>
void ReturnTaskToUiThread(const base::Location& from, T* receiver, void (T::*method)(OwnedTask), OwnedTask task) {
  // A closure must be copyable; the holder keeps the task's one owner.
  auto holder = std::make_shared<OwnedTask>(std::move(task));
  PostTaskToThread(kUiThread, from, [receiver, method, holder] { (receiver->*method)(std::move(*holder)); });
}
