/*
 * Puts a tunnel's name servers and search domains into the system's DNS and takes them out again.
 * LookAtSystem gathers what the machine shows, ChooseBackend picks the way in, and Plan or
 * ResolvedPlan describes the change as JSON while altering nothing. Make and Undo work from that
 * JSON, so it carries all that is needed to give the old state back, and its "method" selects the
 * branch. For a plain file, the plan's "text" is also the mark of ownership: Undo and Rewritten
 * compare the file with it to tell whether someone else has written there since.
 */
#include "platform/sys/resolver.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/logging.h"
#include "platform/sys/process.h"
#include "platform/sys/resolved.h"
#include "platform/sys/run_dir.h"

namespace sys {
namespace {

// libc reads no more than three name servers.
constexpr size_t kMaxServers = 3;
// Both limits apply to the written text in ResolvConfText; a plan for resolved carries the full
// lists.
constexpr size_t kMaxDomains = 6;
constexpr size_t kMaxDomainLength = 253;

// These words are stored in plans and compared by Make, Undo and Rewritten, so a changed spelling
// strands plans already recorded: Make and Undo treat an unknown method as the file's.
constexpr char kMethodResolvconf[] = "resolvconf";
constexpr char kMethodFile[] = "file";
constexpr char kMethodResolved[] = "resolved";

// resolved's stub listeners, which a resolver file of its own names.
constexpr const char* kResolvedStubs[] = {"127.0.0.53", "127.0.0.54"};
// Where resolved's own resolver files live (the link's target names one).
constexpr const char* kResolvedFiles[] = {"/systemd/resolve/", "/usr/lib/systemd/resolv.conf"};
// Compared with the last part of the program's path once its links are followed: a resolvconf that
// links to /usr/bin/resolvectl is resolved's.
constexpr char kResolvedShim[] = "resolvectl";

// Whether the resolver file is one resolved writes: a link to its files,
// or naming its stub listeners alone.
bool ResolvedsFile(const resolver::SystemDns& system) {
  for (const char* file : kResolvedFiles) {
    // Searched for anywhere in the target, so that a relative link counts too:
    // "../run/systemd/resolve/stub-resolv.conf" contains "/systemd/resolve/".
    if (system.link_target.find(file) != std::string::npos) return true;
  }
  bool stub = false;
  std::istringstream lines(system.text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key >> value) || key != "nameserver") continue;
    bool is_stub = false;
    for (const char* address : kResolvedStubs) is_stub |= value == address;
    if (!is_stub) return false;
    stub = true;
  }
  // Still false when the file has no nameserver line, so an empty or unreadable file does not pass
  // for resolved's.
  return stub;
}

// Reads the lists back out of a plan. Items that are no strings are skipped and the rest goes
// through CheckedDns again, so what reaches resolved does not depend on the plan's JSON being well
// formed.
TunnelDns DnsOf(const Json::Value& plan) {
  TunnelDns dns;
  for (const auto& s : plan["servers"]) {
    if (s.isString()) dns.servers.push_back(s.asString());
  }
  for (const auto& d : plan["domains"]) {
    if (d.isString()) dns.domains.push_back(d.asString());
  }
  return CheckedDns(dns);
}

// Follows links. An empty file is a success with empty text: the copy then sets the fail bit on
// |s|, not the bad bit on |in|. When the file cannot be opened, |text| is left as it was.
bool ReadWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *text = s.str();
  return !in.bad();
}

// What the link |path| names; nothing when it cannot be read.
std::optional<std::string> LinkTarget(const std::string& path) {
  char target[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return std::nullopt;
  return std::string(target, static_cast<size_t>(n));
}

// The folder a new file would be made in cannot be written (a read-only
// /etc, as a service's ProtectSystem makes it, with only the file itself
// writable).
bool CannotWriteBeside(int error) { return error == EROFS || error == EACCES || error == EPERM; }

// Does not create a missing file and refuses a link as the last part of the path. The file is
// emptied on opening, so unlike with a rename, readers can meet it half written.
bool WriteInPlace(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  const bool written = fd >= 0 && WriteAll(fd, text);
  if (fd >= 0) close(fd);
  if (!written) LOG(WARNING) << "resolver: cannot write " << path << " in place: " << std::strerror(errno);
  return written;
}

// Replaces what |path| names (a file or a link) by |text| or by a link to
// |link_target|: a new file renamed over it, or written in place where the
// path is a mount point (a namespace's bind-mounted resolver file) or its
// folder is read-only.
bool Replace(const std::string& path, const std::string& text, const std::string& link_target) {
  // In the same folder as |path|, so that the rename stays within one file system and readers see
  // either the old file or the new one. A leftover of that name goes first, as both symlink and
  // O_EXCL fail on an existing name.
  const std::string temp = path + ".corvexvpn";
  unlink(temp.c_str());
  bool made;
  if (!link_target.empty()) {
    made = symlink(link_target.c_str(), temp.c_str()) == 0;
  } else {
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    // The mode is set again because the umask may have narrowed it, and every user's programs must
    // be able to read this file. The sync comes before the rename so that a crash does not leave
    // the name on an unwritten file.
    made = fd >= 0 && fchmod(fd, 0644) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    if (fd >= 0) close(fd);
  }
  const int make_error = errno;
  if (made && rename(temp.c_str(), path.c_str()) == 0) return true;
  // Kept before the unlink below, which may overwrite errno. When the new file was not made,
  // rename did not run and the first error is the reason.
  const int rename_error = made ? errno : make_error;
  unlink(temp.c_str());
  // Each stage has its own errors that allow writing in place: a mount point refuses the rename, a
  // read-only folder refuses the new file. Others, such as a full disk, leave the old content
  // untouched. A link cannot be written in place, so with |link_target| these cases fail as well.
  const bool in_place = made ? rename_error == EBUSY || rename_error == EXDEV : CannotWriteBeside(make_error);
  if (!link_target.empty() || !in_place) {
    LOG(WARNING) << "resolver: cannot replace " << path << ": " << std::strerror(rename_error);
    return false;
  }
  return WriteInPlace(path, text);
}

// "/etc/resolv.conf" gives "/etc", "/resolv.conf" gives "/", and a bare "resolv.conf" gives ".".
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// |args| must not be empty: the failure message reads its first word.
bool RunResolvconf(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  const int code = RunProgram(argv, input, &output);
  if (code == 0) return true;
  LOG(WARNING) << "resolver: " << program << " " << args.front() << " failed (" << code << "): " << output;
  return false;
}

// |text| without the lines charon's resolver plugin adds for a connection
// (and removes itself when it ends): kept, they would outlive it.
std::string WithoutDaemonEntries(const std::string& text) {
  static constexpr char kDaemonMark[] = "# by strongSwan";
  std::string kept;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(kDaemonMark) == std::string::npos) kept += line + "\n";
  }
  // The loop ends each kept line with a newline, even a last line that had none: "a\nb" has become
  // "a\nb\n" here, and the extra one is taken off.
  if (!text.empty() && text.back() != '\n' && !kept.empty()) kept.pop_back();
  return kept;
}

}  // namespace

// Spaces and line breaks are refused, so an entry cannot spill into another word or line of the
// resolver file. A dot at the end is accepted, two in a row are not: "example.com." passes,
// "example..com" fails.
bool IsSearchDomain(const std::string& text) {
  if (text.empty() || text.size() > kMaxDomainLength || text.front() == '.' || text.front() == '-') return false;
  for (char c : text) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return text.find("..") == std::string::npos;
}

// A bad entry costs only itself, not the whole configuration, so either list may come back empty.
TunnelDns CheckedDns(const TunnelDns& dns) {
  TunnelDns checked;
  for (const auto& s : dns.servers) {
    if (IsAddressLiteral(s)) {
      checked.servers.push_back(s);
    } else {
      LOG(WARNING) << "resolver: a name server that is no address literal is left out";
    }
  }
  for (const auto& d : dns.domains) {
    if (IsSearchDomain(d)) {
      checked.domains.push_back(d);
    } else {
      LOG(WARNING) << "resolver: a search domain that is no domain name is left out";
    }
  }
  return checked;
}

// Entries are copied as given, so |dns| should have been through CheckedDns. Four servers give
// three nameserver lines, the first three in order; eight domains give one search line with the
// first six.
std::string ResolvConfText(const TunnelDns& dns) {
  std::string text = "# The VPN tunnel's resolver, set by CorvexVPN while it is connected.\n";
  for (size_t i = 0; i < dns.servers.size() && i < kMaxServers; ++i) text += "nameserver " + dns.servers[i] + "\n";
  if (!dns.domains.empty()) {
    text += "search";
    for (size_t i = 0; i < dns.domains.size() && i < kMaxDomains; ++i) text += " " + dns.domains[i];
    text += "\n";
  }
  return text;
}

namespace resolver {

std::string FindResolvconf() {
  for (const char* path : {"/usr/sbin/resolvconf", "/sbin/resolvconf"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return std::string();
}

const char* BackendName(Backend backend) {
  switch (backend) {
    case Backend::kResolved:
      return "systemd-resolved";
    case Backend::kResolvconf:
      return "resolvconf";
    case Backend::kFile:
      return "the resolver file";
  }
  return "";
}

SystemDns LookAtSystem(const std::string& resolv_conf) {
  SystemDns system;
  struct stat st {};
  // lstat looks at the link itself, so a dangling link counts as present. Its text then stays
  // empty and its target alone can show that it is resolved's.
  system.file_present = lstat(resolv_conf.c_str(), &st) == 0;
  if (system.file_present && S_ISLNK(st.st_mode)) {
    system.link_target = LinkTarget(resolv_conf).value_or(std::string());
  }
  ReadWhole(resolv_conf, &system.text);
  system.resolved_running = resolved::Running();
  system.resolvconf = FindResolvconf();
  if (!system.resolvconf.empty()) {
    std::error_code error;
    // On an error canonical returns an empty path, which does not match, so the program then
    // counts as a real resolvconf.
    system.resolvconf_is_resolveds = std::filesystem::canonical(system.resolvconf, error).filename() == kResolvedShim;
  }
  return system;
}

// A running resolved is not enough. With a plain file naming a router and a resolvconf that is
// resolved's shim, both tests fail and the file itself is replaced.
Backend ChooseBackend(const SystemDns& system) {
  if (system.resolved_running && (!system.file_present || ResolvedsFile(system))) return Backend::kResolved;
  if (!system.resolvconf.empty() && !system.resolvconf_is_resolveds) return Backend::kResolvconf;
  return Backend::kFile;
}

// The link must exist already: index 0 means there is none of that name. Name and index are both
// recorded because Undo needs the pair to recognise the device.
std::optional<Json::Value> ResolvedPlan(const std::string& link, const TunnelDns& dns) {
  const unsigned ifindex = if_nametoindex(link.c_str());
  if (ifindex == 0) return std::nullopt;
  Json::Value plan(Json::objectValue);
  plan["method"] = kMethodResolved;
  plan["link"] = link;
  plan["ifindex"] = ifindex;
  plan["servers"] = Json::Value(Json::arrayValue);
  plan["domains"] = Json::Value(Json::arrayValue);
  for (const auto& s : dns.servers) plan["servers"].append(s);
  for (const auto& d : dns.domains) plan["domains"].append(d);
  return plan;
}

// A file plan holds exactly one of "original_text", "original_link" and "original_missing", which
// tells Undo what to restore. Where the original cannot be determined there is no plan, since the
// change could not be undone.
std::optional<Json::Value> Plan(const std::string& name, const TunnelDns& dns, const std::string& resolv_conf,
                                const std::string& resolvconf) {
  Json::Value plan(Json::objectValue);
  plan["text"] = ResolvConfText(dns);
  if (!resolvconf.empty()) {
    plan["method"] = kMethodResolvconf;
    plan["program"] = resolvconf;
    plan["name"] = name;
    return plan;
  }
  plan["method"] = kMethodFile;
  plan["path"] = resolv_conf;
  struct stat st {};
  if (lstat(resolv_conf.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::nullopt;
    plan["original_missing"] = true;
    return plan;
  }
  // errno here is the one access has just set, so nothing may come between the two calls.
  if (S_ISLNK(st.st_mode) && access(Folder(resolv_conf).c_str(), W_OK) != 0 && CannotWriteBeside(errno)) {
    // The link cannot be replaced: the file it names is written in place
    // (and given back the same way), where that one is writable.
    char* resolved = realpath(resolv_conf.c_str(), nullptr);
    // Also the case for a dangling link, which has no file to write to.
    if (!resolved) return std::nullopt;
    const std::string target = resolved;
    free(resolved);
    LOG(INFO) << "resolver: " << resolv_conf << " is a link in a read-only folder; writing " << target;
    // realpath's result is normally no link, so this recursion goes one level deep. The inner
    // plan's "path" is the target, and Make and Undo then leave the link alone.
    return Plan(name, dns, target, resolvconf);
  }
  if (S_ISLNK(st.st_mode)) {
    const auto target = LinkTarget(resolv_conf);
    if (!target) return std::nullopt;
    plan["original_link"] = *target;
    return plan;
  }
  std::string original;
  if (!S_ISREG(st.st_mode) || !ReadWhole(resolv_conf, &original)) return std::nullopt;
  plan["original_text"] = WithoutDaemonEntries(original);
  return plan;
}

bool Make(const Json::Value& plan) {
  if (plan["method"].asString() == kMethodResolved) {
    std::string error;
    if (resolved::SetLink(plan["ifindex"].asInt(), DnsOf(plan), &error)) return true;
    LOG(WARNING) << "resolver: systemd-resolved refused the tunnel's name servers on " << plan["link"].asString()
                 << ": " << error;
    return false;
  }
  const std::string text = plan["text"].asString();
  if (plan["method"].asString() == kMethodResolvconf) {
    // -x: the tunnel's servers alone answer (openresolv's exclusive record;
    // systemd-resolved's routing domain "~.").
    return RunResolvconf(plan["program"].asString(), {"-x", "-a", plan["name"].asString()}, text);
  }
  // Where |path| is a link, the rename replaces the link and not the file it names, which keeps
  // its content.
  return Replace(plan["path"].asString(), text, std::string());
}

void Undo(const Json::Value& plan) {
  if (plan["method"].asString() == kMethodResolved) {
    // A link that went (the tunnel's device) took resolved's settings
    // along; its number may be another device's by now.
    const int ifindex = plan["ifindex"].isInt() ? plan["ifindex"].asInt() : 0;
    char name[IF_NAMESIZE] = {};
    // Index 7 recorded for "tun0" but now belonging to "eth1" ends here, before another device's
    // settings are touched.
    if (ifindex <= 0 || !if_indextoname(static_cast<unsigned>(ifindex), name) || plan["link"] != name) return;
    std::string error;
    if (!resolved::RevertLink(ifindex, &error)) {
      LOG(WARNING) << "resolver: systemd-resolved did not give " << name << " back: " << error;
    }
    return;
  }
  if (plan["method"].asString() == kMethodResolvconf) {
    // -f: a record that is not there is no failure, so a half made plan can be undone too.
    RunResolvconf(plan["program"].asString(), {"-f", "-d", plan["name"].asString()}, std::string());
    return;
  }
  const std::string path = plan["path"].asString();
  std::string current;
  struct stat st {};
  const bool present = lstat(path.c_str(), &st) == 0;
  // This also covers a plan that was recorded but not carried out: the original differs from the
  // plan's text and stays. A file that is gone altogether does not stop here and is restored
  // below.
  if (present && (!S_ISREG(st.st_mode) || !ReadWhole(path, &current) || current != plan["text"].asString())) {
    // Not (or no longer) ours: the system or the user has written it since.
    LOG(INFO) << "resolver: " << path << " was changed by someone else; it stays as it is";
    return;
  }
  if (plan.isMember("original_link")) {
    Replace(path, std::string(), plan["original_link"].asString());
  } else if (plan["original_missing"].asBool()) {
    if (present) unlink(path.c_str());
  } else {
    Replace(path, plan["original_text"].asString(), std::string());
  }
}

std::optional<Json::Value> Rewritten(const Json::Value& plan) {
  if (plan["method"].asString() != kMethodFile) return std::nullopt;
  const std::string path = plan["path"].asString();
  Json::Value now = plan;
  // The old original must go before the new one is set. Undo looks for "original_link" first, so a
  // link left over from the first plan would win over the newer text.
  for (const char* member : {"original_text", "original_link", "original_missing"}) now.removeMember(member);
  struct stat st {};
  std::string current;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::nullopt;
    // A removed file counts as rewritten: after the plan is made again, Undo removes the file
    // instead of bringing back the older original.
    now["original_missing"] = true;
  } else if (S_ISLNK(st.st_mode)) {
    const auto target = LinkTarget(path);
    if (!target) return std::nullopt;
    now["original_link"] = *target;
  } else if (S_ISREG(st.st_mode) && ReadWhole(path, &current)) {
    if (current == plan["text"].asString()) return std::nullopt;
    now["original_text"] = WithoutDaemonEntries(current);
  } else {
    return std::nullopt;
  }
  return now;
}

}  // namespace resolver
}  // namespace sys
