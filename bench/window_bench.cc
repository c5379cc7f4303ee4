// Process start to the first frame of a 710 × 580 window: the kit's skinned
// window (a layout with images, text, buttons, a list and a progress bar)
// next to a bare Xlib window filled once, alternating, in one run; and the
// kit's peak resident memory at its first frame. Needs a display
// (scripts/bench starts the test desktop).
//   window_bench SKIN_ZIP [CLIENT]   the comparison; with CLIENT (the
//                                    installed corvexvpn) also the client's
//                                    own start to its main window's first frame
//   window_bench --probe skinned|bare SKIN_ZIP   one window, then its figures
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "platform/base/message_loop.h"
#include "platform/sys/pipe.h"
#include "platform/sys/process.h"
#include "platform/ui/canvas.h"
#include "platform/ui/layout_builder.h"
#include "platform/ui/skin_archive.h"
#include "platform/ui/window.h"
#include "platform/ui/x11_display.h"
#include "util/text.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A main window's worth of controls.
constexpr char kLayout[] = R"(<Window size="710,580" caption="0,0,0,36">
  <Font id="0" name="DejaVu Sans" size="13" default="true"/>
  <Font id="1" name="DejaVu Sans" size="20" bold="true"/>
  <VerticalLayout bkcolor="#FF1B2330">
    <HorizontalLayout height="36" bkcolor="#FF232D3C">
      <Label text="CorvexVPN 1.0.2" textcolor="#FFE8EDF3" padding="16,0,0,0"/>
      <Button width="36" text="–" textcolor="#FFE8EDF3" hotbkcolor="#FF2E3A4D"/>
      <Button width="36" text="×" textcolor="#FFE8EDF3" hotbkcolor="#FFE04848"/>
    </HorizontalLayout>
    <HorizontalLayout>
      <VerticalLayout width="420" inset="24,24,24,24" childpadding="16">
        <Label height="32" font="1" text="Подключено" textcolor="#FF35C46A"/>
        <Control height="200" bkimage="guoqi/DE.png" borderround="100"/>
        <Progress height="8" value="60" forecolor="#FF3D7EFF" bkcolor="#FF2E3A4D" borderround="4"/>
        <HorizontalLayout height="48" childpadding="16">
          <Label text="00:12:34" textcolor="#FFE8EDF3" font="1"/>
          <Label text="↓ 1.2 MB/s" textcolor="#FFE8EDF3"/>
          <Label text="↑ 240 KB/s" textcolor="#FFE8EDF3"/>
        </HorizontalLayout>
        <Button height="56" text="Отключиться" textcolor="#FFFFFFFF" bkcolor="#FF3D7EFF" borderround="28"/>
      </VerticalLayout>
      <VerticalLayout bkcolor="#FF202A38" inset="8,8,8,8" childpadding="4" vscroll="true">
        <Option height="50" group="l" text="Optimal Location" textcolor="#FFE8EDF3" selected="true" selectedbkcolor="#FF2E3A4D"/>
        <Option height="50" group="l" text="Germany" textcolor="#FFE8EDF3" bkimage="file='guoqi/DE.png' dest='8,10,38,40'"/>
        <Option height="50" group="l" text="Нидерланды" textcolor="#FFE8EDF3"/>
        <Option height="50" group="l" text="United Kingdom" textcolor="#FFE8EDF3"/>
        <Option height="50" group="l" text="Україна" textcolor="#FFE8EDF3"/>
        <Option height="50" group="l" text="Japan" textcolor="#FFE8EDF3"/>
      </VerticalLayout>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";

class BenchWindow : public ui::WindowBase {
 public:
  explicit BenchWindow(const ui::SkinArchive* archive) : ui::WindowBase(archive) {}
  std::string GetWindowClassName() const override { return "CorvexBenchWnd"; }
  std::string GetSkinFolder() const override { return "skin/"; }
  std::string GetSkinFile() const override { return "bench.xml"; }
};

// The skinned window: the archive read, the layout built, the window shown;
// "frame" once its first paint is on the server.
int ProbeSkinned(const std::string& zip) {
  // As the client does: the fonts load while the rest starts.
  ui::WarmUpFonts();
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  const std::string bytes = util::ReadFileText(zip);
  ui::SkinArchive archive(bytes);
  BenchWindow window(&archive);
  // The layout goes through the kit as a skin file would.
  auto root = ui::BuildLayout(kLayout, "bench.xml", &window.manager());
  window.manager().SetFolder("skin/");
  if (!window.CreateWithRoot(nullptr, "bench", {}, std::move(root))) return 1;
  window.Show();
  const int timer = loop.StartTimer(std::chrono::milliseconds(1), [&] {
    if (window.visible() && window.manager().dirty().empty()) loop.Quit();
  });
  loop.Run();
  loop.StopTimer(timer);
  XSync(ui::DisplayConnection::Get()->display(), False);
  std::printf("frame %ld\n", StatusKb(0, "VmHWM:"));
  std::fflush(stdout);
  return 0;
}

// A bare Xlib window of the same size, filled once.
int ProbeBare() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const int screen = DefaultScreen(display);
  const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 710, 580, 0, 0, 0x1b2330);
  XSelectInput(display, w, ExposureMask);
  XMapWindow(display, w);
  XEvent event;
  do {
    XNextEvent(display, &event);
  } while (event.type != Expose);
  XFillRectangle(display, w, DefaultGC(display, screen), 0, 0, 710, 580);
  XSync(display, False);
  std::printf("frame %ld\n", StatusKb(0, "VmHWM:"));
  std::fflush(stdout);
  return 0;
}

// Starts a probe and times it to its "frame" line; its peak memory in |kb|.
double TimeProbe(const char* self, const std::string& kind, const std::string& zip, long* kb) {
  sys::PipePair out;
  out.Create();
  sys::SpawnOptions options;
  options.stdout_fd = out.write_end();
  options.environment = environ;
  const auto start = Clock::now();
  const pid_t pid = sys::SpawnProcess({self, "--probe", kind, zip}, options);
  out.CloseWrite();
  std::string text;
  char buf[256];
  double ms = -1;
  pollfd p{out.read_end(), POLLIN, 0};
  while (ms < 0 && poll(&p, 1, 10000) == 1) {
    const ssize_t n = read(out.read_end(), buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.find('\n') != std::string::npos)
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  *kb = std::atol(text.c_str() + std::strlen("frame "));
  sys::TerminateProcess(pid, 1000);
  return ms;
}

// The mapped top-level window of X class |name| under |parent| (0 if none).
Window FindClientWindow(Display* display, Window parent, const char* name) {
  Window root_return, parent_return, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (XGetClassHint(display, children[i], &hint)) {
      if (hint.res_class && std::strcmp(hint.res_class, name) == 0) found = children[i];
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    if (!found) found = FindClientWindow(display, children[i], name);
  }
  if (children) XFree(children);
  return found;
}

// The client started from its install tree until its main window shows
// drawn pixels (a point of the list column is no longer the unpainted
// black); its peak memory then in |kb|.
double TimeClient(const std::string& client, long* kb) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return -1;
  char state[] = "/tmp/corvex-bench-XXXXXX";
  if (!mkdtemp(state)) return -1;
  setenv("CORVEX_STATE_DIR", state, 1);
  sys::SpawnOptions options;
  options.environment = environ;
  const auto start = Clock::now();
  const pid_t pid = sys::SpawnProcess({client}, options);
  double ms = -1;
  constexpr int kProbeX = 40, kProbeY = 300;  // in the list column
  while (ms < 0 && Clock::now() - start < std::chrono::seconds(10)) {
    const Window window = FindClientWindow(display, DefaultRootWindow(display), "CorvexVPNWnd");
    XWindowAttributes attributes{};
    if (window && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
      if (XImage* pixel = XGetImage(display, window, kProbeX, kProbeY, 1, 1, AllPlanes, ZPixmap)) {
        if (XGetPixel(pixel, 0, 0) != 0) ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        XDestroyImage(pixel);
      }
    }
    if (ms < 0) usleep(1000);
  }
  *kb = StatusKb(pid, "VmHWM:");
  sys::TerminateProcess(pid, 5000);
  XCloseDisplay(display);
  std::system((std::string("rm -rf '") + state + "'").c_str());
  return ms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--probe") == 0) {
    return std::strcmp(argv[2], "skinned") == 0 ? ProbeSkinned(argv[3]) : ProbeBare();
  }
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s SKIN_ZIP [CLIENT]\n", argv[0]);
    return 2;
  }
  constexpr int kRuns = 9;
  std::vector<double> skinned, bare;
  long skinned_kb = 0, bare_kb = 0;
  for (int i = 0; i < kRuns; ++i) {
    skinned.push_back(TimeProbe(argv[0], "skinned", argv[1], &skinned_kb));
    bare.push_back(TimeProbe(argv[0], "bare", argv[1], &bare_kb));
    if (skinned.back() < 0 || bare.back() < 0) {
      std::fprintf(stderr, "run %d: a window did not show\n", i);
      return 1;
    }
  }
  std::printf("start to first frame, median of %d: skinned %.1f ms, bare Xlib %.1f ms, ratio %.2f (target <= 2)\n",
              kRuns, Median(skinned), Median(bare), Median(skinned) / Median(bare));
  std::printf("kit peak resident memory at the first frame: %ld kB (target < 25 MB); bare Xlib %ld kB\n", skinned_kb,
              bare_kb);
  RecordFigure("window_first_frame", Median(skinned) / Median(bare));
  RecordFigure("window_kit_rss_kb", static_cast<double>(skinned_kb));
  if (argc == 3) {
    std::vector<double> client, bare_again;
    long client_kb = 0;
    for (int i = 0; i < kRuns; ++i) {
      client.push_back(TimeClient(argv[2], &client_kb));
      bare_again.push_back(TimeProbe(argv[0], "bare", argv[1], &bare_kb));
      if (client.back() < 0) {
        std::fprintf(stderr, "run %d: the client's window did not show\n", i);
        return 1;
      }
    }
    std::printf(
        "the client, start to its main window's first frame, median of %d: %.1f ms (target < 300 ms), "
        "bare Xlib %.1f ms, ratio %.2f (target <= 3)\n",
        kRuns, Median(client), Median(bare_again), Median(client) / Median(bare_again));
    std::printf("the client's peak resident memory at its first frame: %ld kB\n", client_kb);
    RecordFigure("client_start_to_window_ms", Median(client));
    RecordFigure("client_start_to_window", Median(client) / Median(bare_again));
    RecordFigure("client_first_frame_rss_kb", static_cast<double>(client_kb));
  }
  return 0;
}
