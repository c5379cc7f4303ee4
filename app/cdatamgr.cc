#include "app/cdatamgr.h"

#include <mutex>

namespace {
// One lock for the live instance pointer and its token, so a worker never
// reads a token of a data manager that is being destroyed.
std::mutex g_token_mutex;
CDataMgr* g_live = nullptr;
std::string g_oauth_token;
std::string g_connection_id;
}  // namespace

CDataMgr::CDataMgr() {
  std::lock_guard<std::mutex> lock(g_token_mutex);
  g_live = this;
  g_oauth_token.clear();
  g_connection_id.clear();
}

CDataMgr::~CDataMgr() {
  std::lock_guard<std::mutex> lock(g_token_mutex);
  if (g_live == this) {
    g_live = nullptr;
    g_oauth_token.clear();
    g_connection_id.clear();
  }
}

void CDataMgr::SetOAuthToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(g_token_mutex);
  if (g_live == this) g_oauth_token = token;
}

std::string CDataMgr::GetOAuthToken() const {
  std::lock_guard<std::mutex> lock(g_token_mutex);
  return g_live == this ? g_oauth_token : std::string();
}

std::string CDataMgr::CurrentOAuthToken() {
  std::lock_guard<std::mutex> lock(g_token_mutex);
  return g_live ? g_oauth_token : std::string();
}

void CDataMgr::SetConnectionId(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_token_mutex);
  if (g_live == this) g_connection_id = id;
}

std::string CDataMgr::CurrentConnectionId() {
  std::lock_guard<std::mutex> lock(g_token_mutex);
  return g_live ? g_connection_id : std::string();
}
