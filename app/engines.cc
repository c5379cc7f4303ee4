#include "app/engines.h"

#include <memory>

#include "app/deploy_settings.h"
#include "app/winsysproxy.h"
#include "ov/common/mainvpnmanager.h"
#include "ov/v2ray_glue/v2raymanager.h"
#include "platform/base/logging.h"

void InstallEngines() {
  const DeploySettings& deploy = GetDeploySettings();
  GetV2raySettings()->credentials = {deploy.vmess_user_id, deploy.socks_user, deploy.socks_pass, deploy.quic_key};
  MainVpnManager::GetInstance()->SetEngines(nullptr, std::make_unique<V2rayManager>(deploy.v2ray_check_url));
  // The proxy outlives the client: pointing at a core that no longer runs,
  // it would cut every browser off the network.
  if (QueryV2rayProxy() == kProxyOurs) {
    LOG(WARNING) << "the system proxy still points at the V2Ray core of an earlier run; clearing it";
    ClearSystemProxy();
  }
}
