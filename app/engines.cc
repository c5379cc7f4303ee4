#include "app/engines.h"

#include <memory>

#include "app/deploy_settings.h"
#include "ov/common/mainvpnmanager.h"
#include "ov/ipsec_glue/ipsecmanager.h"
#include "ov/v2ray_glue/v2raymanager.h"
#include "platform/sys/ras.h"
#include "util/sysinfo.h"
#include "util/text.h"

void InstallEngines() {
  const DeploySettings& deploy = GetDeploySettings();
  GetV2raySettings()->credentials = {deploy.vmess_user_id, deploy.socks_user, deploy.socks_pass, deploy.quic_key};
  sys::ras::Service::Get()->set_socket(deploy.vici_socket);
  const Ikev2Setup ikev2{deploy.ikev2_ca_pem, util::ToNarrow(util::GetExecutableDirectory()),
                         util::ToNarrow(util::GetExecutableStem())};
  MainVpnManager::GetInstance()->SetEngines(std::make_unique<IpsecManager>(ikev2),
                                            std::make_unique<V2rayManager>(deploy.v2ray_check_url));
}
