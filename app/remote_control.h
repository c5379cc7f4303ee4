#pragma once

#include <functional>
#include <string>

#include "app/remote_command.h"

class ClientSession;

// Carries out, on the UI thread, what a later start asks of the running
// client (its window or its terminal face alike) and words the answer.
class RemoteControl {
 public:
  struct Face {
    // The running session; null while there is none yet.
    std::function<ClientSession*()> session;
    // The interface language changed: the face's own texts follow.
    std::function<void(const std::string& code)> change_language;
  };

  explicit RemoteControl(Face face) : face_(std::move(face)) {}

  // |line| as it came over the endpoint; the answer to send back.
  std::string Answer(const std::string& line);

 private:
  std::string StatusAnswer(ClientSession* session, bool json) const;
  std::string Connect(ClientSession* session, const std::string& location);
  std::string Disconnect(ClientSession* session);
  std::string Set(ClientSession* session, const std::string& name, const std::string& value);

  Face face_;
};
