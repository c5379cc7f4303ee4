/*
 * Speaks the vici protocol with the IKE daemon over a Unix stream socket. A request is encoded
 * from a tree of sections, put behind a type, a name and a length, and sent; packets are then read
 * until the response comes, with events handed out on the way. The encoder and decoder work on
 * strings alone and know nothing of the socket. One mutex keeps request and answer together, a
 * second guards changes of the descriptor, so a waiting call can be interrupted.
 */
#include "platform/sys/vici.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sys {
namespace {

enum Element : unsigned char {
  kSectionStart = 1,
  kSectionEnd = 2,
  kKeyValue = 3,
  kListStart = 4,
  kListItem = 5,
  kListEnd = 6,
};

// Checked against the announced length before memory is taken for a packet.
constexpr size_t kMaxPacket = 512 * 1024;

// One byte of length, then the text, hence the limit of 255: "ike" becomes 3, 'i', 'k', 'e'.
bool PutName(const std::string& name, std::string* out) {
  if (name.empty() || name.size() > 255) return false;
  out->push_back(static_cast<char>(name.size()));
  *out += name;
  return true;
}

// The length takes two bytes, high byte first: 300 is written as 0x01 0x2C.
bool PutValue(const std::string& value, std::string* out) {
  if (value.size() > 65535) return false;
  out->push_back(static_cast<char>(value.size() >> 8));
  out->push_back(static_cast<char>(value.size() & 0xff));
  *out += value;
  return true;
}

// Order is kept within values, lists and sub-sections, but not between these kinds. The outermost
// section gets no start or end mark. On false, |out| holds a partial encoding and must not be
// sent.
bool EncodeSection(const ViciSection& s, std::string* out) {
  for (const auto& [key, value] : s.values) {
    out->push_back(kKeyValue);
    if (!PutName(key, out) || !PutValue(value, out)) return false;
  }
  for (const auto& [key, items] : s.lists) {
    out->push_back(kListStart);
    if (!PutName(key, out)) return false;
    for (const auto& item : items) {
      out->push_back(kListItem);
      if (!PutValue(item, out)) return false;
    }
    out->push_back(kListEnd);
  }
  for (const auto& [name, sub] : s.sections) {
    out->push_back(kSectionStart);
    if (!PutName(name, out) || !EncodeSection(sub, out)) return false;
    out->push_back(kSectionEnd);
  }
  return true;
}

// Reads from the front of a string it only refers to, so that string must outlive it. pos_ never
// passes the end, so the subtractions that give the bytes left can't wrap.
class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}
  bool Done() const { return pos_ == data_.size(); }
  bool Byte(unsigned char* b) {
    if (pos_ >= data_.size()) return false;
    *b = static_cast<unsigned char>(data_[pos_++]);
    return true;
  }
  bool Name(std::string* name) {
    unsigned char len;
    if (!Byte(&len) || data_.size() - pos_ < len) return false;
    *name = data_.substr(pos_, len);
    pos_ += len;
    return true;
  }
  bool Value(std::string* value) {
    unsigned char hi, lo;
    if (!Byte(&hi) || !Byte(&lo)) return false;
    const size_t len = static_cast<size_t>(hi) << 8 | lo;
    if (data_.size() - pos_ < len) return false;
    *value = data_.substr(pos_, len);
    pos_ += len;
    return true;
  }

 private:
  const std::string& data_;
  size_t pos_ = 0;
};

// Sections nest at most this deep (charon's own messages use a few levels).
constexpr int kMaxDepth = 32;

// The outermost section (depth 0) ends with the data, a nested one with its end mark. Either
// ending in the other's place is malformed, as is an unknown element type.
bool DecodeSection(Reader* r, ViciSection* s, int depth) {
  while (!r->Done()) {
    unsigned char type = 0;
    if (!r->Byte(&type)) return false;
    std::string name, value;
    switch (type) {
      case kKeyValue:
        if (!r->Name(&name) || !r->Value(&value)) return false;
        s->values.emplace_back(name, value);
        break;
      case kListStart: {
        if (!r->Name(&name)) return false;
        std::vector<std::string> items;
        for (;;) {
          unsigned char item_type;
          if (!r->Byte(&item_type)) return false;
          if (item_type == kListEnd) break;
          if (item_type != kListItem || !r->Value(&value)) return false;
          items.push_back(value);
        }
        s->lists.emplace_back(name, std::move(items));
        break;
      }
      case kSectionStart: {
        // Checked before the recursion, so nested input can't use up the stack.
        if (depth >= kMaxDepth || !r->Name(&name)) return false;
        ViciSection sub;
        if (!DecodeSection(r, &sub, depth + 1)) return false;
        s->sections.push_back({name, std::move(sub)});
        break;
      }
      case kSectionEnd:
        return depth > 0;
      default:
        return false;
    }
  }
  return depth == 0;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // A stream socket may take only part of the data, so the loop goes on from |done|.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The timeout starts again with each wait: it limits the silence between pieces, not the whole
// read. A peer that closes before |size| bytes came gives false.
bool ReadAll(int fd, char* buf, size_t size, int timeout_ms) {
  size_t done = 0;
  while (done < size) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = recv(fd, buf + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Only these types carry a name between the type byte and the body; sending and reading must agree
// on it.
bool Named(ViciPacket type) {
  return type == ViciPacket::kCmdRequest || type == ViciPacket::kEventRegister ||
         type == ViciPacket::kEventUnregister || type == ViciPacket::kEvent;
}

}  // namespace

std::string ViciSection::Get(const std::string& key) const {
  for (const auto& [k, v] : values) {
    if (k == key) return v;
  }
  return std::string();
}

std::vector<std::string> ViciSection::GetList(const std::string& key) const {
  for (const auto& [k, v] : lists) {
    if (k == key) return v;
  }
  return {};
}

const ViciSection* ViciSection::Find(const std::string& name) const {
  for (const auto& [k, v] : sections) {
    if (k == name) return &v;
  }
  return nullptr;
}

bool EncodeViciMessage(const ViciSection& section, std::string* out) { return EncodeSection(section, out); }

// |out| is emptied first; after a failure it may hold the elements read up to the bad one.
bool DecodeViciMessage(const std::string& data, ViciSection* out) {
  Reader r(data);
  *out = ViciSection();
  return DecodeSection(&r, out, 0);
}

ViciClient::~ViciClient() { Close(); }

bool ViciClient::Connect(const std::string& socket_path) {
  Close();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An equal length is refused too, as the terminator needs a byte.
  if (socket_path.size() >= sizeof addr.sun_path) return false;
  std::strcpy(addr.sun_path, socket_path.c_str());
  // Not waiting on a daemon that stopped answering: a stream socket's
  // connect blocks for as long as its queue of connections is full, and a
  // write for as long as its buffer is.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int connected = -1;
  // EAGAIN means the daemon's queue is full, so it is tried again every 50 ms, up to 41 times in
  // about two seconds. Other errors end the loop at once.
  for (int waited = 0; waited <= kConnectTimeoutMs; waited += kConnectRetryMs) {
    connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (connected == 0 || errno != EAGAIN) break;
    poll(nullptr, 0, kConnectRetryMs);
  }
  const timeval send_limit{kReplyTimeoutMs / 1000, 0};
  // Blocking again from here on: writes may wait, but for no longer than the send limit, after
  // which WriteAll fails.
  if (connected != 0 || fcntl(fd, F_SETFL, 0) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit) != 0) {
    close(fd);
    return false;
  }
  std::lock_guard<std::mutex> lock(fd_lock_);
  fd_ = fd;
  return true;
}

void ViciClient::Close() {
  std::lock_guard<std::mutex> lock(fd_lock_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Takes only fd_lock_, since the waiting call holds lock_ throughout. The shutdown wakes that call
// and its read fails; the descriptor stays open until Close.
void ViciClient::Interrupt() {
  // Under the lock: a descriptor closed meanwhile may already stand for
  // another file.
  std::lock_guard<std::mutex> lock(fd_lock_);
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

bool ViciClient::SendPacket(ViciPacket type, const std::string& name, const std::string& body) {
  std::string payload(1, static_cast<char>(type));
  if (Named(type) && !PutName(name, &payload)) return false;
  payload += body;
  std::string packet(4, '\0');
  const uint32_t len = static_cast<uint32_t>(payload.size());
  // High byte first, counting the type byte but not these four. Registering "log" gives a payload
  // of 5 bytes (type 3, length 3, three letters) behind 0, 0, 0, 5.
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>(len >> (24 - 8 * i));
  return WriteAll(fd_, packet + payload);
}

bool ViciClient::ReadPacket(int timeout_ms, ViciPacket* type, std::string* name, std::string* body) {
  unsigned char header[4];
  if (!ReadAll(fd_, reinterpret_cast<char*>(header), 4, timeout_ms)) return false;
  const size_t len = static_cast<size_t>(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
  // Zero is refused because at least the type byte must follow.
  if (len == 0 || len > kMaxPacket) return false;
  std::string payload(len, '\0');
  // |timeout_ms| covers the wait for a packet to begin; once its length came, the rest has to
  // follow within the ordinary reply limit.
  if (!ReadAll(fd_, payload.data(), len, kReplyTimeoutMs)) return false;
  *type = static_cast<ViciPacket>(payload[0]);
  size_t pos = 1;
  name->clear();
  if (Named(*type)) {
    if (payload.size() < 2) return false;
    const size_t name_len = static_cast<unsigned char>(payload[1]);
    if (payload.size() < 2 + name_len) return false;
    *name = payload.substr(2, name_len);
    pos = 2 + name_len;
  }
  *body = payload.substr(pos);
  return true;
}

bool ViciClient::Register(const std::string& event) {
  std::lock_guard<std::mutex> lock(lock_);
  if (fd_ < 0 || !SendPacket(ViciPacket::kEventRegister, event, std::string())) return false;
  ViciPacket type;
  std::string name, body;
  // The very next packet has to be the confirmation; another type counts as failure.
  return ReadPacket(kReplyTimeoutMs, &type, &name, &body) && type == ViciPacket::kEventConfirm;
}

std::optional<ViciSection> ViciClient::Request(const std::string& command, const ViciSection& body,
                                               const EventHandler& on_event, int event_timeout_ms) {
  std::lock_guard<std::mutex> lock(lock_);
  std::string encoded;
  if (fd_ < 0 || !EncodeViciMessage(body, &encoded) || !SendPacket(ViciPacket::kCmdRequest, command, encoded)) {
    return std::nullopt;
  }
  for (;;) {
    ViciPacket type;
    std::string name, data;
    if (!ReadPacket(on_event ? event_timeout_ms : kReplyTimeoutMs, &type, &name, &data)) return std::nullopt;
    ViciSection message;
    if (type == ViciPacket::kEvent) {
      // The handler runs with lock_ held, so it must not call Register or Request on this client:
      // the mutex is not recursive and the thread would wait for itself. An event that doesn't
      // decode is dropped and the wait goes on.
      if (on_event && DecodeViciMessage(data, &message)) on_event(name, message);
      continue;
    }
    // An unknown command or a malformed answer ends as nullopt, just like a timeout. An answer
    // that reports an error in its values is still returned, for the caller to inspect.
    if (type != ViciPacket::kCmdResponse || !DecodeViciMessage(data, &message)) return std::nullopt;
    return message;
  }
}

}  // namespace sys
