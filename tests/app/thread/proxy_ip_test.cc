/*
 * Checks the parsing of the downloaded proxy list and of the public IP answer, and the address the
 * list is fetched from. Both parsers return nullopt for text they cannot use.
 */
#include "app/thread/proxy_ip_task.h"

#include <gtest/gtest.h>

namespace {

TEST(ProxyIpList, Parsing) {
  using List = std::vector<std::string>;
  struct Case {
    const char* text;
    // An empty list and nullopt differ: "proxylist":[] is a valid answer without hosts, while a
    // missing or non-array member is no answer at all.
    std::optional<List> hosts;
  } cases[] = {
      {R"({"win":{"proxylist":["10.0.0.1","10.0.0.2"],"versoin":3}})", List{"10.0.0.1", "10.0.0.2"}},
      {R"({"win":{"proxylist":["b"]},"ios":{"proxylist":["a"]}})", List{"a"}},  // alphabetical
      {R"({"win":{"proxylist":["a",7,null,"b",{"x":1}]}})", List{"a", "b"}},    // strings only
      {R"({"win":{"proxylist":[]}})", List{}},
      {R"({"win":{"list":["a"]}})", std::nullopt},
      {R"({"win":{"proxylist":"a"}})", std::nullopt},
      {R"({})", std::nullopt},  // "win" is not there
      {R"(["a"])", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseProxyIpList(c.text), c.hosts) << c.text;
}

TEST(ProxyIpList, UrlAndPublicIp) {
  EXPECT_EQ(ProxyIpListUrl("cfg.example", "1.0.2.7"),
            "https://cfg.example/windows/config/proxy_ip.json?appversion=1.0.2.7&packagename=Harbor"
            "&appvercode=14&system=win");
  EXPECT_EQ(ParsePublicIp(R"({"query":"203.0.113.5","status":"success"})"), "203.0.113.5");
  // The member is there but is a number, and only a string is accepted.
  EXPECT_EQ(ParsePublicIp(R"({"query":5})"), std::nullopt);
  EXPECT_EQ(ParsePublicIp("[]"), std::nullopt);
  EXPECT_EQ(ParsePublicIp(""), std::nullopt);
}

}  // namespace
