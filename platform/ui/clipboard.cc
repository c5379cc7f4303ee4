/*
 * Exchanges text with other programs through the X11 CLIPBOARD selection, where the owner keeps
 * the data and hands it over on request. SetText stores the text and claims the selection; later
 * requests arrive in HandleEvent and are served by Answer. RequestText replies from the stored
 * text while the selection is ours, and otherwise asks the owner and parks the callback in
 * pending_ until a SelectionNotify or the timeout completes it. Both directions depend on the UI
 * loop running.
 */
#include "platform/ui/clipboard.h"

#include <X11/Xatom.h>

#include <chrono>
#include <utility>

#include "platform/base/message_loop.h"
#include "platform/ui/x11_display.h"

namespace ui {

namespace {

// How long another program gets to hand over its text.
constexpr std::chrono::milliseconds kRequestTimeout{2000};
// Larger answers would need the incremental protocol; a clipboard text of
// the client's never comes near.
constexpr long kMaxPropertyLongs = 1 << 20;

}  // namespace

// Made at the first call and never destroyed, so the |this| held by the event sink and the timers
// stays valid. A null result is kept too: later calls do not try again.
Clipboard* Clipboard::Get() {
  static Clipboard* clipboard = []() -> Clipboard* {
    DisplayConnection* connection = DisplayConnection::Get();
    return connection ? new Clipboard(connection->display()) : nullptr;
  }();
  return clipboard;
}

Clipboard::Clipboard(::Display* display) : display_(display) {
  // The window is never mapped; it only serves as the selection's owner and as the place where
  // answers are put.
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  DisplayConnection::Get()->AddEventSink(window_, [this](XEvent& event) { HandleEvent(event); });
}

void Clipboard::SetText(const std::string& utf8) {
  DisplayConnection* connection = DisplayConnection::Get();
  text_ = utf8;
  XSetSelectionOwner(display_, connection->atom("CLIPBOARD"), window_, CurrentTime);
  // XSetSelectionOwner reports no result, so the server is asked who owns the selection now.
  owned_ = XGetSelectionOwner(display_, connection->atom("CLIPBOARD")) == window_;
  XFlush(display_);
}

void Clipboard::RequestText(std::function<void(std::string)> done) {
  if (owned_) {
    // The text is copied and the callback posted, so it never runs inside this call and a later
    // SetText does not change what it gets.
    const std::string text = text_;
    base::MessageLoop::current()->PostTask(FROM_HERE, [done, text] { done(text); });
    return;
  }
  DisplayConnection* connection = DisplayConnection::Get();
  if (pending_) pending_(std::string());  // an earlier request is superseded
  pending_ = std::move(done);
  // Asks the owner to write the text as UTF-8 into the named property of our window; the answer
  // comes back as a SelectionNotify event.
  XConvertSelection(display_, connection->atom("CLIPBOARD"), connection->atom("UTF8_STRING"),
                    connection->atom("CORVEX_CLIPBOARD"), window_, CurrentTime);
  XFlush(display_);
  base::MessageLoop::current()->PostDelayedTask(
      FROM_HERE,
      [this] {
        if (pending_) std::exchange(pending_, nullptr)(std::string());
      },
      kRequestTimeout);
}

void Clipboard::Answer(const XSelectionRequestEvent& request) {
  DisplayConnection* connection = DisplayConnection::Get();
  const Atom targets = connection->atom("TARGETS"), utf8 = connection->atom("UTF8_STRING");
  // An old client names no property: the target is the property.
  const Atom property = request.property != None ? request.property : request.target;
  // The reply repeats the request's fields so that the requestor can match it.
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = property;
  if (request.target == targets) {
    // Xlib reads items of format 32 as longs, which is what Atom is, so the array can be passed as
    // it stands.
    const Atom offered[] = {targets, utf8, XA_STRING, connection->atom("TEXT")};
    XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 4);
  } else if (request.target == utf8 || request.target == XA_STRING || request.target == connection->atom("TEXT")) {
    XChangeProperty(display_, request.requestor, property, request.target == XA_STRING ? XA_STRING : utf8, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text_.data()),
                    static_cast<int>(text_.size()));
  } else {
    reply.property = None;  // a form we do not offer
  }
  // Sent after the property is written, since the requestor reads it on this event. An empty mask
  // delivers the event to the client that created the window.
  XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(display_);
}

void Clipboard::HandleEvent(XEvent& event) {
  switch (event.type) {
    case SelectionRequest:
      Answer(event.xselectionrequest);
      break;
    case SelectionClear:
      owned_ = false;
      text_.clear();
      break;
    case SelectionNotify: {
      // An answer that comes when nothing waits, as after the timeout, is dropped.
      if (!pending_) break;
      std::string text;
      if (event.xselection.property != None) {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The limit counts 4-byte units, so up to 4 MiB are read. True deletes the property once
        // it is read completely. Only 8-bit data is taken, for which |count| is in bytes; a
        // refusal or another format leaves the text empty.
        if (XGetWindowProperty(display_, window_, event.xselection.property, 0, kMaxPropertyLongs, True,
                               AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
            data && format == 8) {
          text.assign(reinterpret_cast<char*>(data), count);
        }
        if (data) XFree(data);
      }
      // pending_ is emptied before the callback runs, so a callback that calls RequestText again
      // does not have its new request wiped.
      std::exchange(pending_, nullptr)(text);
      break;
    }
    default:
      break;
  }
}

}  // namespace ui
