/*
 * Follows an update check from the feed text to the listener: choosing an item from an appcast,
 * comparing dotted versions, then fetching a feed over HTTP. The parser tests pass strings
 * directly. The Updater tests talk to a small loopback server that answers a single connection, so
 * every check gets a server of its own. The automatic check reports from outside the test's flow,
 * so its first listener hands over the result under a mutex and a condition variable.
 */
#include "app/updater.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/test_support/loopback.h"

namespace {

TEST(Appcast, PicksTheHighestVersion) {
  const std::string feed = R"(<?xml version="1.0"?>
<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>
  <item><title>1.0.3</title>
    <enclosure url="https://h/a.exe" sparkle:version="1.0.3.0" length="1"/></item>
  <item><title>1.0.10</title>
    <enclosure url="https://h/b.exe" sparkle:version = "1.0.10.1" length="1"/></item>
  <item><title>no version</title><enclosure url="https://h/c.exe"/></item>
  <item><sparkle:version> 1.0.9 </sparkle:version></item>
</channel></rss>)";
  auto item = ParseAppcast(feed);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->version, "1.0.10.1");
  EXPECT_EQ(item->url, "https://h/b.exe");
  for (const char* bad : {"", "<rss>", "<item><enclosure url=\"x\"", "<item></item>", "\xff<item"}) {
    EXPECT_FALSE(ParseAppcast(bad)) << bad;
  }
  // The version is shown to the user: an item with anything but numbers and
  // dots is passed over, however high it reads.
  for (const char* version : {"9.0<b>", "9.0 beta", "9..0", ".9", "9.", "-9", "99999999999999999999999999999999.1"}) {
    // Each bad version sits next to a valid 1.2, which must win: the bad item is dropped without
    // spoiling the feed. The long number does not fit a 64-bit integer and must not wrap into a
    // plausible one.
    const auto best = ParseAppcast(std::string("<item><sparkle:version>1.2</sparkle:version></item>"
                                               "<item><enclosure sparkle:version=\"") +
                                   version + "\"/></item>");
    ASSERT_TRUE(best) << version;
    EXPECT_EQ(best->version, "1.2") << version;
  }
}

// The feed comes from the network: nesting, size and garbage cost no stack.
TEST(Appcast, HostileFeedsFindNothing) {
  std::string deep;
  // A parser that calls itself for each level would need 200,000 frames here.
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  EXPECT_FALSE(ParseAppcast(deep));
  // Depth alone is no reason to reject a feed: an item below 100,000 open elements is still found.
  std::string nested_item = "<rss>";
  for (int i = 0; i < 100000; ++i) nested_item += "<x>";
  nested_item += "<item><sparkle:version>2.0</sparkle:version></item>";
  for (int i = 0; i < 100000; ++i) nested_item += "</x>";
  nested_item += "</rss>";
  ASSERT_TRUE(ParseAppcast(nested_item));
  EXPECT_EQ(ParseAppcast(nested_item)->version, "2.0");
  // A version of 1,048,576 digits in a tag that never closes.
  EXPECT_FALSE(ParseAppcast("<item sparkle:version=\"" + std::string(1 << 20, '1') + "\""));
}

TEST(Appcast, VersionComparison) {
  EXPECT_EQ(CompareVersions("1.0.10", "1.0.9"), 1);
  EXPECT_EQ(CompareVersions("1.0.2.7", "1.0.2.7"), 0);
  EXPECT_EQ(CompareVersions("1.0", "1.0.0.0"), 0);
  EXPECT_EQ(CompareVersions("1.0.2", "1.0.2.1"), -1);
}

// Serves one canned HTTP answer on a loopback port.
class OneShotServer {
 public:
  explicit OneShotServer(std::string answer) {
    uint16_t port = 0;
    // The socket listens before the thread starts, so url() is usable at once and an early client
    // waits in the queue until accept takes it.
    fd_ = testing_support::ListenOnLoopback(1, &port);
    port_ = port;
    thread_ = std::thread([this, answer] {
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buf[4096];
      ssize_t n = read(client, buf, sizeof buf);
      // Stored before the answer goes out, so the request is there once a client has its reply. A
      // failed read gives -1 and is stored as an empty request.
      request_.assign(buf, n > 0 ? n : 0);
      [[maybe_unused]] ssize_t w = write(client, answer.data(), answer.size());
      close(client);
    });
  }
  ~OneShotServer() {
    // Wakes the thread if it still waits in accept because no client came; otherwise join would
    // hang. The descriptor is closed after the join, so the thread cannot use a number that has
    // been given to another file.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/appcast.xml"; }
  const std::string& request() const { return request_; }

 private:
  int fd_;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

std::string HttpOk(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(Updater, RecordsItsConfigurationInOrderAndChecksTheFeed) {
  Updater updater;
  updater.SetLangId(0x409);
  // Turned off so that setting the made-up feed address below does not start a check of its own.
  updater.SetAutomaticCheckForUpdates(false);
  updater.SetHttpHeader("X-Product-License", "Pro");
  updater.Init();
  updater.SetAppcastUrl(AppcastUrlFor("updates.example"));
  // The settings are listed in the order of the calls, with Init among them and the language id in
  // hexadecimal.
  EXPECT_EQ(
      updater.configuration(),
      (std::vector<std::string>{"lang_id=0x409", "automatic_check=off", "http_header=X-Product-License: Pro", "init",
                                "appcast_url=https://updates.example/windows/downloads/corvex/appcast.xml"}));

  const std::string feed = "<item><enclosure url=\"https://h/n.exe\" sparkle:version=\"9.0.0.1\"/></item>";
  {
    OneShotServer server(HttpOk(feed));
    // CheckNow takes the address as an argument, so the one configured above is not contacted. The
    // header set earlier still goes out with the request.
    auto item = updater.CheckNow(server.url(), "1.0.2.7");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->version, "9.0.0.1");
    EXPECT_NE(server.request().find("X-Product-License: Pro"), std::string::npos);
  }
  {
    OneShotServer server(HttpOk(feed));
    EXPECT_FALSE(updater.CheckNow(server.url(), "9.0.0.1"));  // not newer
  }
  {
    OneShotServer server("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n");
    // An error status yields no item, just like an unreadable feed.
    EXPECT_FALSE(updater.CheckNow(server.url(), "1.0.0.0"));
  }
  {
    OneShotServer server(HttpOk("garbage"));
    EXPECT_FALSE(updater.CheckNow(server.url(), "1.0.0.0"));
  }
  updater.Cleanup();
}

// The automatic check tells its listener of the newer release; a listener
// set after the check found it hears at once.
TEST(Updater, TheAutomaticCheckTellsItsListenerOfANewerRelease) {
  OneShotServer server(HttpOk("<item><enclosure url=\"https://h/n.deb\" sparkle:version=\"99.1\"/></item>"));
  Updater updater;
  std::mutex mutex;
  std::condition_variable heard;
  std::vector<std::string> early, late;
  updater.SetFoundListener([&](const AppcastItem& item) {
    std::lock_guard<std::mutex> lock(mutex);
    early.push_back(item.version);
    heard.notify_all();
  });
  updater.SetAutomaticCheckForUpdates(true);
  updater.Init();
  updater.SetAppcastUrl(server.url());
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits for the background check, but at most 10 seconds, so a check that finds nothing fails
    // the test instead of hanging it.
    ASSERT_TRUE(heard.wait_for(lock, std::chrono::seconds(10), [&] { return !early.empty(); }));
  }
  // The server has already given its one answer, so this listener can only be told from the result
  // that was kept.
  updater.SetFoundListener([&](const AppcastItem& item) { late.push_back(item.version); });
  updater.Cleanup();
  // The first listener heard once and was not called again when the second replaced it.
  EXPECT_EQ(early, std::vector<std::string>{"99.1"});
  EXPECT_EQ(late, std::vector<std::string>{"99.1"});
}

}  // namespace
