#include "app/main_runner.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "app/app_settings.h"
#include "app/client_session.h"
#include "app/crash_module.h"
#include "app/deploy_settings.h"
#include "app/headless_face.h"
#include "app/lang.h"
#include "app/main_frame.h"
#include "app/main_process.h"
#include "app/remote_control.h"
#include "app/remote_start.h"
#include "app/startup_repair.h"
#include "app/switches.h"
#include "app/thread/app_record.h"
#include "app/thread/stat_task.h"
#include "app/thread_task.h"
#include "app/ui/skin.h"
#include "app/updater.h"
#include "helper/helper_ops.h"
#include "ov/common/mainvpnmanager.h"
#include "platform/base/at_exit.h"
#include "platform/base/command_line.h"
#include "platform/base/logging.h"
#include "platform/compat/window_class.h"
#include "platform/sys/curl_library.h"
#include "platform/sys/network_hold.h"
#include "platform/sys/quit_signals.h"
#include "platform/sys/user_dirs.h"
#include "platform/ui/canvas.h"
#include "platform/ui/x11_display.h"
#include "privileged/privileged_ops.h"
#include "util/device_identity.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

const char* const kMainWindowClass = MainFrame::kClassName;
constexpr int kExitAnotherInstance = 4;
// The window could not be shown (no display): the hint says to run --headless.
constexpr int kExitNoWindow = 5;
// What a terminal client answers a start that asks it to show its window.
constexpr char kHeadlessReply[] = "headless";

class MainRunnerImpl : public MainRunner {
 public:
  ~MainRunnerImpl() override {
    if (initialized_ && !is_shutdown_) Shutdown();
  }

  int Initialize() override {
    initialized_ = true;
    main_process_ = std::make_unique<MainProcess>();
    main_process_->CreateThreads();
    LOG(INFO) << "Startup: named threads running";
    main_process_->login_service();
    LOG(INFO) << "Startup: account service started";
    if (main_process_->exit_code() > 0) return main_process_->exit_code();
    cleanup_needed_ = true;
    return -1;
  }

  int Run() override {
    main_process_->ui_loop()->Run();
    return main_process_->exit_code();
  }

  void Shutdown() override {
    if (cleanup_needed_) {
      MainProcess::ShutdownThreadAndCleanUp();
      LOG(INFO) << "Shutdown: thread clean-up done";
    }
    main_process_.reset();
    LOG(INFO) << "Shutdown: named threads stopped";
    is_shutdown_ = true;
  }

  MainProcess* main_process() { return main_process_.get(); }

 private:
  bool initialized_ = false;
  bool is_shutdown_ = false;
  bool cleanup_needed_ = false;
  std::unique_ptr<MainProcess> main_process_;
};

// The store through null is the point: a sanitizer in the build lets it fault.
__attribute__((noinline, no_sanitize("null"))) void CrashNow() {
  volatile int* volatile address = nullptr;
  *address = 0;
}

// The main window's class answers later starts: a restore request brings
// the window forward (a terminal client claims the class too, and tells a
// later start so); any other request is a command for the client.
void ClaimMainWindowClass(base::MessageLoop* ui_loop, sys::WindowClassEndpoint* endpoint, bool headless,
                          RemoteControl* control) {
  if (!endpoint->Listen(kMainWindowClass, ui_loop, [headless, control](const std::string& request) {
        if (request != std::to_string(sys::kRestoreMessage)) return control->Answer(request);
        LOG(INFO) << "Another start asked to restore the window";
        if (MainFrame* frame = MainFrame::Get()) frame->PostMessage(sys::kRestoreMessage);
        return std::string(headless ? kHeadlessReply : "");
      })) {
    LOG(WARNING) << "Could not claim the main window class " << kMainWindowClass;
  }
}

// The main window, built hidden, then centred and shown; |hidden|: left
// to the notification area (a start with the session).
std::unique_ptr<MainFrame> ShowMainWindow(bool hidden) {
  auto frame = std::make_unique<MainFrame>(ResourceSkin(), MainVpnManager::GetInstance());
  if (!frame->Create(nullptr, "CorvexVPN")) {
    std::fprintf(stderr, "corvexvpn: cannot show the window (no display?); corvexvpn --headless runs in a terminal\n");
    return nullptr;
  }
  frame->CenterWindow();
  if (hidden) {
    frame->StartHidden();
  } else {
    frame->Show();
  }
  return frame;
}

}  // namespace

std::unique_ptr<MainRunner> MainRunner::Create() { return std::make_unique<MainRunnerImpl>(); }

int RunClient(int argc, char** argv) {
  // Before any thread exists (the crash module and the updater start some),
  // so that every thread inherits the mask and the UI loop alone takes them.
  sys::BlockQuitSignals();
  // Root writes engine configurations, account files and state: none of
  // them is for other users' eyes.
  umask(077);

  // 1-3: crash hook first, so that everything after it is covered.
  if (crash_module::Load()) crash_module::SetExtraData(L"process_type", L"vpn_win_services");
  std::string raw;
  for (int i = 0; i < argc; ++i) raw += (i ? " " : "") + std::string(argv[i]);
  crash_module::InstallExceptionMonitor(util::ToWide(raw));
  if (raw.find("crash-test") != std::string::npos) CrashNow();

  // 4-5
  base::AtExitManager at_exit;
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  // A command for the running client: nothing of a client starts here.
  if (const std::optional<int> code = RunRemoteStart(command_line, kMainWindowClass)) return *code;
  // libcurl is loaded by the first request, and no request or probe goes
  // out before the repair of a killed run's leftovers (after the window's
  // first frame).
  sys::HoldNetwork();
  // A start that is about to hand over to a running instance must not
  // replace that instance's log file; it logs to standard error only.
  const std::string log_path =
      sys::FindWindow(kMainWindowClass)
          ? std::string()
          : sys::WritableOr(util::GetSelfContainedDirectory(), "XDG_STATE_HOME", ".local/state") + "/vpn_corvex.log";
  logging::InitLogging(log_path, command_line.HasSwitch("enable_logging") ? logging::LOG_INFO : logging::LOG_WARNING);
  LOG(INFO) << "Startup: logging ready";
  LoadDeploySettings(DefaultDeploySettingsPath());

  // 6
  ReadSwitches(command_line);
  LOG(INFO) << "Startup: switches read";

  // 7: a running instance takes over. Only one client runs at a time: a
  // terminal start has no window to hand over to.
  const bool headless = command_line.HasSwitch("headless");
  if (headless && sys::FindWindow(kMainWindowClass)) {
    std::fprintf(stderr, "corvexvpn: another CorvexVPN client is running\n");
    return kExitAnotherInstance;
  }
  if (const auto reply = sys::ShowWindow(kMainWindowClass)) {
    if (*reply == kHeadlessReply) {
      std::fprintf(stderr, "corvexvpn: a CorvexVPN client runs in a terminal (--headless)\n");
      return kExitAnotherInstance;
    }
    LOG(INFO) << "Startup: handed over to the running instance";
    return 0;
  }

  // The window's fonts load while the rest starts.
  if (!headless) ui::WarmUpFonts();

  // The desktop user's client has corvexvpn-helper do what needs root.
  if (!sys::RunsAsRoot()) PrivilegedOps::Set(std::make_unique<helper::HelperOps>(helper::HelperSocketPath()));

  // 8
  Updater* updater = Updater::Instance();
  updater->SetLangId(0x409);
  updater->SetAutomaticCheckForUpdates(true);
  updater->SetHttpHeader("X-Product-License", "Pro");
  updater->Init();
  updater->SetAppcastUrl(AppcastUrlFor(GetDeploySettings().update_host));
  LOG(INFO) << "Startup: updater configured";

  // 9-12
  AppSettings* settings = AppSettings::Instance();
  settings->Load();
  LOG(INFO) << "Startup: settings loaded";
  util::GetMachineId();
  util::GetOwnVersionText();
  LOG(INFO) << "Startup: machine id and version known";
  LoadLanguage(util::ToWide(util::GetSharedDataDirectory() + "/lang.lang"), settings->lan);
  LOG(INFO) << "Startup: language loaded";

  // 15, 17
  util::GetOsVersionName();
  ThreadHelp::StartTaskWorkers();
  LOG(INFO) << "Startup: task workers running";

  // 18
  std::unique_ptr<MainRunner> runner = MainRunner::Create();
  int result = runner->Initialize();
  LOG(INFO) << "Startup: runner initialised";

  // 19-20
  PostThreadTask(kWorkerBeacons, new StatTask("vpn_0_launch"));
  FillApplicationRecord();
  LOG(INFO) << "Startup: launch event queued, application record filled";

  // 22-23
  base::MessageLoop* ui_loop = MainProcess::Get()->ui_loop();
  // The terminal face: the client session with no window.
  std::unique_ptr<HeadlessFace> face;
  std::unique_ptr<ClientSession> session;
  // The window face.
  std::unique_ptr<MainFrame> frame;
  RemoteControl::Face remote_face;
  remote_face.session = [&session, &frame] { return frame ? frame->session() : session.get(); };
  if (!headless) remote_face.change_language = [&frame](const std::string& code) { frame->ChangeLanguage(code); };
  RemoteControl remote_control(remote_face);
  // Both watch the UI loop, so both go before the loop does (in Shutdown).
  auto window_endpoint = std::make_unique<sys::WindowClassEndpoint>();
  auto quit_watcher = std::make_unique<sys::QuitSignalWatcher>();
  // SIGTERM, SIGINT, and the display gone (the session's end, a crashed X
  // server): the same orderly end.
  const auto quit = [ui_loop, &face, &frame] {
    if (face) {
      face->OnQuitRequested();
    } else if (frame && !frame->closing()) {
      frame->Close();  // the window's own exit: the tunnel down, then the loop
    } else {
      ui_loop->Quit();
    }
  };
  quit_watcher->Watch(ui_loop, [quit] {
    LOG(INFO) << "Quit requested";
    quit();
  });
  ClaimMainWindowClass(ui_loop, window_endpoint.get(), headless, &remote_control);
  // Every way out from here goes through the shutdown below: the task
  // workers still run start-up tasks that call into what it tears down.
  int exit_code = result;
  if (!headless && exit_code < 0) {
    frame = ShowMainWindow(command_line.HasSwitch("minimized"));
    if (frame) {
      ui::DisplayConnection::Get()->SetLostHandler(quit);
      LOG(INFO) << "Startup: main window shown";
    } else {
      exit_code = kExitNoWindow;
    }
  }
  if (exit_code < 0 && headless) {
    // "--location=DE", or "--location DE" as a terminal user types it.
    std::string location = command_line.GetSwitchValueASCII("location");
    if (location.empty() && command_line.HasSwitch("location") && command_line.GetArgs().size() == 1) {
      location = command_line.GetArgs().front();
    }
    face = std::make_unique<HeadlessFace>(location.empty() ? "optimal" : location, ui_loop, stdout);
    session = std::make_unique<ClientSession>(face.get(), face.get(), face.get(), MainVpnManager::GetInstance());
    face->Attach(session.get());
    ui_loop->PostTask(FROM_HERE, [&session] {
      RepairLeftovers();
      session->Start();
    });
  }

  if (exit_code < 0) {
    runner->Run();
    LOG(INFO) << "Shutdown: loop ended";
  }
  // The connection outlives this function; what the handler reaches does not.
  if (frame) ui::DisplayConnection::Get()->SetLostHandler(nullptr);
  window_endpoint.reset();
  quit_watcher.reset();
  // A run that ends before its session started lets its held requests go
  // (they end at once: the workers are stopping).
  sys::ReleaseNetwork();
  ThreadHelp::StopTaskWorkers();
  LOG(INFO) << "Shutdown: task workers stopped";
  // After the workers: a task still running calls back into the session.
  // The window holds its session, so it goes here too, while the UI loop
  // its timers belong to still exists.
  session.reset();
  frame.reset();
  runner->Shutdown();
  settings->Save();
  LOG(INFO) << "Shutdown: settings saved";
  updater->Cleanup();
  CleanUpAtExit();
  sys::ReleaseCurl();
  LOG(INFO) << "Shutdown: libraries released";
  runner.reset();
  if (exit_code >= 0) return exit_code;
  return face ? face->exit_code() : 0;
}
