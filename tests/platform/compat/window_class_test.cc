#include "platform/compat/window_class.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/message_loop.h"

namespace {

// Another user who binds our class name first cannot pass for a running
// instance (which would make every start of ours hand over and exit).
TEST(WindowClass, ANameHeldByAnotherUserIsNoInstance) {
  const std::string class_name = "CorvexTestWnd" + std::to_string(getpid());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t squatter = fork();
  if (squatter == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = "corvex-wnd-0-" + class_name;  // the name a root client claims
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0) _exit(2);
    (void)!write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_FALSE(sys::FindWindow(class_name));
  EXPECT_FALSE(sys::ShowWindow(class_name));
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);

  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  sys::WindowClassEndpoint ours;
  ASSERT_TRUE(ours.Listen(class_name, &loop, [](const std::string&) { return std::string(); }));
  EXPECT_TRUE(sys::FindWindow(class_name));
}

// A start asks the running instance to show its window and reads its answer:
// a terminal client says so, a window says nothing.
TEST(WindowClass, TheRunningInstanceAnswersARestore) {
  const std::string class_name = "CorvexTestWnd" + std::to_string(getpid()) + "b";
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  for (const std::string answer : {"headless", ""}) {
    sys::WindowClassEndpoint running;
    std::string asked;
    ASSERT_TRUE(running.Listen(class_name, &loop, [&](const std::string& request) {
      asked = request;
      return answer;
    }));
    std::optional<std::string> reply;
    std::thread start([&] {
      reply = sys::ShowWindow(class_name);
      loop.PostTask(FROM_HERE, [&] { loop.Quit(); });
    });
    loop.Run();
    start.join();
    EXPECT_EQ(asked, std::to_string(sys::kRestoreMessage));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, answer);
  }
}

// A request line of the sender's own gets the whole reply, however long;
// an overlong line is not taken at all (cut, it could read as another).
TEST(WindowClass, ARequestGetsItsWholeReply) {
  const std::string class_name = "CorvexTestWnd" + std::to_string(getpid()) + "c";
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  sys::WindowClassEndpoint running;
  std::vector<std::string> asked;
  const std::string long_reply(100000, 'x');
  ASSERT_TRUE(running.Listen(class_name, &loop, [&](const std::string& request) {
    asked.push_back(request);
    return request == "status json" ? "0\nline one\nline two" : long_reply;
  }));
  std::optional<std::string> status, long_one, overlong;
  std::thread start([&] {
    status = sys::SendToWindow(class_name, "status json", 5000);
    long_one = sys::SendToWindow(class_name, "status", 5000);
    overlong = sys::SendToWindow(class_name, std::string(sys::WindowClassEndpoint::kMaxRequest + 1, 'y'), 5000);
    loop.PostTask(FROM_HERE, [&] { loop.Quit(); });
  });
  loop.Run();
  start.join();
  EXPECT_EQ(status, std::optional<std::string>("0\nline one\nline two\n"));
  EXPECT_EQ(long_one, std::optional<std::string>(long_reply + "\n"));
  EXPECT_TRUE(!overlong || overlong->empty());
  EXPECT_EQ(asked, (std::vector<std::string>{"status json", "status"}));
  EXPECT_FALSE(sys::SendToWindow(class_name + "-none", "status", 1000));
}

}  // namespace
