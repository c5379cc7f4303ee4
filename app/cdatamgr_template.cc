// The OpenVPN templates of the two tiers: cached in the data directory under
// their ids, downloaded when the cache is missing or unusable.
#include <thread>

#include "app/cdatamgr.h"
#include "app/deploy_settings.h"
#include "app/thread/api_host.h"
#include "app/thread/data_file.h"
#include "app/thread/downloadtask.h"
#include "app/thread/request_signing.h"
#include "app/thread_impl.h"
#include "platform/base/logging.h"
#include "util/json_text.h"
#include "util/text.h"

// A template is plain text rather than JSON, so a failed parse means the answer is usable.
bool IsErrorAnswer(const std::string& text) {
  if (text.empty()) return true;
  Json::Value root;
  return ParseJsonText(text, &root) && root.isObject() && root["msg"].isString();
}

bool IsSafeTemplateId(const std::string& id) {
  // The length 3 is needed to get the NUL character into the set, since a plain C string would end
  // before it.
  return !id.empty() && id.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
         id.find("..") == std::string::npos && id != ".";
}

void CDataMgr::GetOvTemplate() {
  // The ids are copied here, on the calling thread, so the I/O task does not read configurations
  // that the UI thread may be replacing.
  const std::string free_id = free_config_.template_id;
  const std::string vip_id = vip_config_.template_id;
  if (free_id.empty() && vip_id.empty()) return;
  PostTaskToThread(kIoThread, base::Location{"CDataMgr::GetOvTemplate", __FILE__, __LINE__}, [this, free_id, vip_id] {
    // The two tiers are fetched at the same time.
    std::thread free_fetch;
    if (!free_id.empty()) {
      free_fetch = std::thread(&CDataMgr::GetOvTemplateOnThread, this, free_id, false);
    }
    if (!vip_id.empty()) GetOvTemplateOnThread(vip_id, true);
    // Destroying a std::thread that is still joinable ends the process, so the task waits for the
    // free tier here.
    if (free_fetch.joinable()) free_fetch.join();
  });
}

void CDataMgr::GetOvTemplateOnThread(const std::string& template_id, bool vip) {
  if (!IsSafeTemplateId(template_id)) {
    LOG(WARNING) << "Refusing the template id \"" << template_id
                 << "\": it is not a plain file name of the data directory";
    return;
  }
  const std::wstring cache_file = util::ToWide(template_id);
  const base::Location from{"CDataMgr::GetOvTemplateOnThread", __FILE__, __LINE__};
  std::string text = ReadDataFile(cache_file);
  // A usable cached copy ends the work without a request.
  if (!IsErrorAnswer(text)) {
    PostTaskToThread(kUiThread, from, [this, text, vip] { SetOvTemplate(text, vip); });
    return;
  }
  const std::string path = "/mms/config/v2/files/" + template_id;
  const std::string url = RequestUrl(SelectApiHost(), path, "https://" + GetDeploySettings().api_sandbox_host);
  int code = kNoTransferCode;
  const std::string raw = SendSignedPost(url, CompactJson(Json::Value(Json::objectValue)), &code);
  if (raw.empty()) return;
  const std::string trimmed = TakeAnswer(raw, &text);
  // An error answer is neither stored nor cached, so it cannot replace a template already held,
  // and the next call asks again.
  if (IsErrorAnswer(text)) return;
  PostTaskToThread(kUiThread, from, [this, text, vip] { SetOvTemplate(text, vip); });
  WriteDataFile(trimmed, cache_file);
}

// Posted to the UI thread by both paths above. ClientSession::TryConnect polls template_text and
// holds a connection back while it is empty.
void CDataMgr::SetOvTemplate(const std::string& text, bool vip) {
  (vip ? vip_config_ : free_config_).template_text = text;
}
