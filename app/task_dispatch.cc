/*
 * Looks up what becomes of a finished task by its name in a fixed table. A null or unlisted name
 * means deletion, so a new task whose result matters needs a row here.
 */
#include "app/task_dispatch.h"

#include <cwchar>

TaskRoute RouteFinishedTask(const wchar_t* task_name) {
  struct Entry {
    const wchar_t* name;
    TaskRoute route;
  };
  static const Entry kRoutes[] = {
      {L"HttpPost", {TaskAction::kPostMessage, kMsgHttpPost}},
      {L"PingCMD", {TaskAction::kPostMessage, kMsgPingCmd}},
      {L"StatTask", {TaskAction::kPostMessage, kMsgStatTask}},
      {L"GetHostIP", {TaskAction::kStorePublicIp, 0}},
      {L"ReportConnectTask", {TaskAction::kPostMessage, kMsgReportConnect}},
  };
  // wcscmp must not be given null. Case counts: "PingCMD" is routed, "PingCmd" is deleted.
  if (task_name) {
    for (const auto& e : kRoutes) {
      if (std::wcscmp(e.name, task_name) == 0) return e.route;
    }
  }
  return {TaskAction::kDelete, 0};
}
