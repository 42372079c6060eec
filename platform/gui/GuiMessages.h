// Window messages: numbered requests with two parameters that one part of the
// program posts (queued, handled later on the GUI thread) or sends (handled
// at once, with a result) to another. The printer, the report run and the
// preview talk this way.
//
// A receiver is a Qt object: a control (its WndProc runs) or a MessageWindow,
// the hidden window the platform gives a non-visual component. A receiver
// that is gone simply gets nothing.
#pragma once

#include <QEvent>
#include <QObject>
#include <cstdint>
#include <functional>

constexpr unsigned WM_NEXTDLGCTL = 0x0028;
constexpr unsigned WM_USER = 0x0400;

struct TMessage {
  unsigned Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

namespace gui {

class MessageEvent : public QEvent {
 public:
  explicit MessageEvent(const TMessage& message) : QEvent(Type()), message_(message) {}
  static QEvent::Type Type();
  TMessage& Message() { return message_; }

 private:
  TMessage message_;
};

// A hidden receiver of messages for a component without a window.
class MessageWindow : public QObject {
 public:
  using Handler = std::function<void(TMessage&)>;
  explicit MessageWindow(Handler handler) : handler_(std::move(handler)) {}

 protected:
  bool event(QEvent* event) override;

 private:
  Handler handler_;
};

// Queues the message for `target`; false when there is no target.
bool PostMessage(QObject* target, unsigned msg, uintptr_t wParam, intptr_t lParam);
// Delivers the message now and returns its result (0 without a target).
intptr_t SendMessage(QObject* target, unsigned msg, uintptr_t wParam, intptr_t lParam);

}  // namespace gui
