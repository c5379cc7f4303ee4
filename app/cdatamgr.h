#pragma once

#include <string>

// The data manager: the server catalogue and the account state the main
// window keeps. Its OAuth token is read by the transport on worker threads,
// so it lives under its own lock, and the transport can ask for it whether or
// not a data manager exists.
class CDataMgr {
 public:
  CDataMgr();
  ~CDataMgr();
  CDataMgr(const CDataMgr&) = delete;
  CDataMgr& operator=(const CDataMgr&) = delete;

  void SetOAuthToken(const std::string& token);
  std::string GetOAuthToken() const;

  // The connection id of the current attempt (written by the connection
  // controller, copied by the connection report).
  void SetConnectionId(const std::string& id);

  // The token and connection id of the live data manager; empty when there
  // is none.
  static std::string CurrentOAuthToken();
  static std::string CurrentConnectionId();
};
