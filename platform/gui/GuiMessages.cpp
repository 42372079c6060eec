/*
 * Carries numbered messages as a custom Qt event: PostMessage queues one, SendMessage delivers it
 * at once and returns the Result the receiver stored in it, and MessageWindow hands each one to
 * its handler.
 */
#include "platform/gui/GuiMessages.h"

#include <QCoreApplication>

#include "platform/gui/GuiEvents.h"

namespace gui {

QEvent::Type MessageEvent::Type() {
  // Registered once, on first use, and reused from then on.
  static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
  return type;
}

bool MessageWindow::event(QEvent* event) {
  if (event->type() != MessageEvent::Type()) return QObject::event(event);
  auto* message = static_cast<MessageEvent*>(event);
  if (handler_) Guarded(nullptr, [&] { handler_(message->Message()); });
  // Message events count as handled even without a handler.
  return true;
}

bool PostMessage(QObject* target, unsigned msg, uintptr_t wParam, intptr_t lParam) {
  if (!target) return false;
  QCoreApplication::postEvent(target, new MessageEvent(TMessage{msg, wParam, lParam, 0}));
  return true;
}

intptr_t SendMessage(QObject* target, unsigned msg, uintptr_t wParam, intptr_t lParam) {
  if (!target) return 0;
  MessageEvent event(TMessage{msg, wParam, lParam, 0});
  QCoreApplication::sendEvent(target, &event);
  return event.Message().Result;
}

}  // namespace gui
