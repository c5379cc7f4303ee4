#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The newest release an appcast offers.
struct AppcastItem {
  std::string version;  // "1.2.3.4"
  std::string url;
};

// Reads the items of an appcast feed (RSS with sparkle:version on the item
// or its enclosure) and returns the one with the highest version. An item
// whose version is not numbers and dots is passed over: the version is
// shown to the user as it stands.
std::optional<AppcastItem> ParseAppcast(const std::string& xml);
// Numeric, component by component; missing components count as 0.
int CompareVersions(const std::string& a, const std::string& b);

// The update checker. It is configured in a fixed order and, with automatic
// checks on, fetches the appcast once in the background after it has both
// been initialised and been given the appcast location. It reports a newer
// release in the log and to its listener; it never downloads or runs
// anything (on this system the package manager does).
class Updater {
 public:
  static Updater* Instance();
  ~Updater();

  void SetLangId(unsigned lang_id);
  void SetAutomaticCheckForUpdates(bool on);
  void SetHttpHeader(const std::string& name, const std::string& value);
  void Init();
  void SetAppcastUrl(const std::string& url);
  // Stops a check in progress and joins its thread.
  void Cleanup();

  // The configuration calls in the order they were made, for diagnostics.
  std::vector<std::string> configuration() const;
  // Fetches |url| and compares the newest item with |own_version|.
  std::optional<AppcastItem> CheckNow(const std::string& url, const std::string& own_version);
  // |listener| hears of the newer release the automatic check finds: on the
  // check's thread, or at once on the caller's when it was found already.
  // An empty one stops the hearing.
  void SetFoundListener(std::function<void(const AppcastItem&)> listener);

 private:
  void MaybeStartCheck();

  mutable std::mutex mutex_;
  std::vector<std::string> configuration_;
  unsigned lang_id_ = 0;
  bool automatic_ = false;
  std::vector<std::string> headers_;
  bool initialised_ = false;
  std::string appcast_url_;
  std::thread check_thread_;
  bool cancelled_ = false;
  std::optional<AppcastItem> found_;
  std::function<void(const AppcastItem&)> found_listener_;
};

// The deployment's appcast location on |update_host|.
std::string AppcastUrlFor(const std::string& update_host);
