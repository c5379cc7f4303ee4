/*
 * Checks an appcast feed for a newer release on a background thread. The setters fill fields under
 * mutex_, and whichever of Init() and SetAppcastUrl() comes last starts the check; turning
 * automatic checks on does not start one, so that must come earlier. The thread runs CheckNow(),
 * stores a newer item in found_ and tells the listener. Cleanup() cancels through a flag that the
 * transfer's progress callback reads, then joins.
 */
#include "app/updater.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "app/thread/downloadtask.h"
#include "platform/base/logging.h"
#include "platform/sys/curl_library.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

constexpr long kCheckTimeoutSeconds = 30;
constexpr size_t kMaxAppcastBytes = 1 << 20;
constexpr size_t kMaxVersionLength = 32;

// strtol reads the leading digits of each piece and gives 0 when there are none: "1.x.3" becomes
// 1, 0, 3.
std::vector<long> VersionParts(const std::string& v) {
  std::vector<long> parts;
  std::stringstream in(v);
  std::string piece;
  while (std::getline(in, piece, '.')) parts.push_back(std::strtol(piece.c_str(), nullptr, 10));
  return parts;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// "1.2.3.4": numbers parted by single dots, short enough for a menu row.
bool IsVersionText(const std::string& text) {
  // "7" and "1.2.3" pass; an empty text, ".1", "1." and "1..2" do not.
  if (text.empty() || text.size() > kMaxVersionLength || text.front() == '.' || text.back() == '.') return false;
  if (text.find("..") != std::string::npos) return false;
  return text.find_first_not_of("0123456789.") == std::string::npos;
}

// libcurl takes a count other than the one offered as a write error, so Perform() fails and a
// cut-off feed is never parsed. The size is tested before appending, which keeps the body within 1
// MiB.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * count > kMaxAppcastBytes) return 0;  // aborts the transfer
  body->append(data, size * count);
  return size * count;
}

}  // namespace

int CompareVersions(const std::string& a, const std::string& b) {
  std::vector<long> x = VersionParts(a), y = VersionParts(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    // Comparing numbers puts "1.10" above "1.9", which a text comparison would reverse; "1.2" and
    // "1.2.0" come out equal.
    long p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

std::optional<AppcastItem> ParseAppcast(const std::string& xml) {
  // A real parser: the feed comes from the network, and pattern matching
  // over it recursed once per character.
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default)) return std::nullopt;
  std::optional<AppcastItem> best;
  // Depth first without recursion: a deeply nested feed costs no stack.
  for (pugi::xml_node node = doc.first_child(); node;) {
    if (std::strcmp(node.name(), "item") == 0) {
      AppcastItem candidate;
      const pugi::xml_node enclosure = node.child("enclosure");
      // pugixml gives empty strings for a missing enclosure or attribute, so no null check is
      // needed. The item's own version element is read only when the enclosure names none.
      candidate.version = enclosure.attribute("sparkle:version").value();
      candidate.url = enclosure.attribute("url").value();
      if (candidate.version.empty()) candidate.version = Trimmed(node.child_value("sparkle:version"));
      // The comparison is strict, so of two items with equal versions the first in the feed stays.
      if (IsVersionText(candidate.version) && (!best || CompareVersions(candidate.version, best->version) > 0)) {
        best = candidate;
      }
    }
    // Go down to the first child if there is one, else climb until a node has a next sibling.
    // Climbing past the document yields a null node, which ends the loop.
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
  return best;
}

std::string AppcastUrlFor(const std::string& update_host) {
  return "https://" + update_host + "/windows/downloads/corvex/appcast.xml";
}

Updater* Updater::Instance() {
  static Updater updater;
  return &updater;
}

// A std::thread that is still joinable when destroyed terminates the program, so the join has to
// happen first.
Updater::~Updater() { Cleanup(); }

void Updater::SetLangId(unsigned lang_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  lang_id_ = lang_id;
  char text[32];
  std::snprintf(text, sizeof text, "lang_id=0x%x", lang_id);
  configuration_.push_back(text);
}

void Updater::SetAutomaticCheckForUpdates(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  automatic_ = on;
  configuration_.push_back(std::string("automatic_check=") + (on ? "on" : "off"));
}

void Updater::SetHttpHeader(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  headers_.push_back(name + ": " + value);
  configuration_.push_back("http_header=" + name + ": " + value);
}

void Updater::Init() {
  {
    // The inner scope releases the lock before MaybeStartCheck() takes the same mutex, which is
    // not recursive and would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    initialised_ = true;
    configuration_.push_back("init");
  }
  MaybeStartCheck();
}

void Updater::SetAppcastUrl(const std::string& url) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    appcast_url_ = url;
    configuration_.push_back("appcast_url=" + url);
  }
  MaybeStartCheck();
}

std::vector<std::string> Updater::configuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configuration_;
}

void Updater::MaybeStartCheck() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A finished thread stays joinable until joined, so this also prevents a second check after the
  // first has ended.
  if (!initialised_ || !automatic_ || appcast_url_.empty() || check_thread_.joinable()) return;
  std::string url = appcast_url_;
  // |url| is captured by value because the thread outlives this call. The thread may start while
  // the lock is still held here; it then waits at its first lock in CheckNow().
  check_thread_ = std::thread([this, url] {
    std::string own = util::ToNarrow(util::GetOwnVersionText());
    auto item = CheckNow(url, own);
    if (!item) return;
    LOG(WARNING) << "An update is available: version " << item->version;
    std::function<void(const AppcastItem&)> listener;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      found_ = item;
      // Copied under the lock but called outside it, so the listener may call back into the
      // updater without deadlocking.
      listener = found_listener_;
    }
    if (listener) listener(*item);
  });
}

void Updater::SetFoundListener(std::function<void(const AppcastItem&)> listener) {
  std::optional<AppcastItem> found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    found_listener_ = listener;
    // Storing the listener and reading found_ under one lock pairs with the check thread, which
    // sets found_ and reads the listener the same way. Whichever side comes second makes the call,
    // so a result is neither missed nor reported twice to this listener.
    found = found_;
  }
  if (found && listener) listener(*found);
}

std::optional<AppcastItem> Updater::CheckNow(const std::string& url, const std::string& own_version) {
  const sys::CurlEasy curl;
  if (!curl) return std::nullopt;
  std::string body;
  sys::CurlHeaders headers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& h : headers_) headers.Add(h);
  }
  curl.Set(CURLOPT_URL, url.c_str());
  curl.Set(CURLOPT_HTTPHEADER, headers.list());
  curl.Set(CURLOPT_WRITEFUNCTION, AppendBody);
  curl.Set(CURLOPT_WRITEDATA, &body);
  // Keeps libcurl from using signals for timeouts, which does not suit a transfer off the main
  // thread.
  curl.Set(CURLOPT_NOSIGNAL, 1L);
  curl.Set(CURLOPT_TIMEOUT, kCheckTimeoutSeconds);
  curl.Set(CURLOPT_PROTOCOLS_STR, "https,http");
  // The feed is the deployment's own host, trusted as its backend is.
  ApplyBackendTls(curl);
  // libcurl calls the progress function only with NOPROGRESS off; a non-zero return from it aborts
  // the transfer, and Perform() then reports an error.
  curl.Set(CURLOPT_NOPROGRESS, 0L);
  curl.Set(
      CURLOPT_XFERINFOFUNCTION, +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        auto* updater = static_cast<Updater*>(self);
        std::lock_guard<std::mutex> lock(updater->mutex_);
        return updater->cancelled_ ? 1 : 0;
      });
  curl.Set(CURLOPT_XFERINFODATA, this);
  const CURLcode rc = curl.Perform();
  const long status = curl.ResponseCode();
  if (rc != CURLE_OK || status != 200) {
    LOG(WARNING) << "Update check of " << url
                 << " failed: " << (rc != CURLE_OK ? sys::CurlErrorText(rc) : "HTTP " + std::to_string(status));
    return std::nullopt;
  }
  auto item = ParseAppcast(body);
  if (!item) {
    LOG(WARNING) << "Update check: the appcast lists no release";
    return std::nullopt;
  }
  // An equal or older release gives the same empty result as a failed check; callers cannot tell
  // them apart.
  if (CompareVersions(item->version, own_version) <= 0) return std::nullopt;
  return item;
}

void Updater::Cleanup() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Never reset, so a transfer started after Cleanup() is aborted as well.
    cancelled_ = true;
  }
  // Joined without the lock, which the progress callback needs to see the flag. The join also
  // waits for a listener still running on that thread, so the listener must not call Cleanup()
  // from there.
  if (check_thread_.joinable()) check_thread_.join();
}
