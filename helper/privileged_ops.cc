/*
 * Carries out one requested operation for an installation directory and returns its outcome as a
 * JSON object, which stays empty for the operations that report nothing.
 */
#include "helper/privileged_ops.h"

#include <vector>

#include "ov/openvpn/tap_adapter.h"
#include "ov/util/engine_host.h"
#include "platform/sys/net_adapters.h"

namespace helper {

namespace {

bool EndStrayEngines(const std::string& install_dir) {
  bool found = false;
  // The call stands before "|| found" so that it runs for every program; the other order would
  // stop at the first hit.
  for (const auto& program : OwnEnginePrograms(install_dir)) found = StopStrayEngine(program) || found;
  return found;
}

}  // namespace

Json::Value RunOp(Op op, const std::string& install_dir) {
  Json::Value result(Json::objectValue);
  switch (op) {
    case Op::kTunnelDeviceStatus: {
      std::vector<sys::NetAdapter> adapters;
      const bool listed = sys::ListNetAdapters(&adapters);
      result["status"] = TapAdapterStatus(adapters, listed, [&] { return EndStrayEngines(install_dir); });
      break;
    }
    case Op::kTunnelDeviceEnsure:
      RunTapInstaller(install_dir);
      break;
    case Op::kTunnelDeviceReset:
      RunTapUpdateOne(install_dir);
      break;
    case Op::kEndStrayEngines:
      result["found"] = EndStrayEngines(install_dir);
      break;
  }
  return result;
}

}  // namespace helper
