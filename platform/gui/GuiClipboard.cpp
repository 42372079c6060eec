/*
 * Reaches the system QClipboard afresh through QGuiApplication on each call, so TClipboard holds
 * no state and any two copies act alike.
 */
#include "platform/gui/GuiClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/gui/GuiText.h"

namespace {
QClipboard* System() { return QGuiApplication::clipboard(); }
}  // namespace

void TClipboard::SetAsText(const String& text) { System()->setText(gui::ToQString(text)); }

String TClipboard::AsText() const { return gui::FromQString(System()->text()); }

// The image and the program's own bytes go into one QMimeData, so a reader can take either. With
// an empty format the bytes are left out.
void TClipboard::SetPicture(const QImage& image, const String& format, const std::vector<uint8_t>& bytes) {
  auto data = std::make_unique<QMimeData>();
  data->setImageData(image);
  if (!format.empty())
    data->setData(gui::ToQString(format),
                  QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
  System()->setMimeData(data.release());  // the clipboard owns it now
}

QImage TClipboard::Picture() const { return System()->image(); }

bool TClipboard::HasFormat(const String& format) const {
  const QMimeData* data = System()->mimeData();
  return data && data->hasFormat(gui::ToQString(format));
}

std::vector<uint8_t> TClipboard::Data(const String& format) const {
  const QMimeData* data = System()->mimeData();
  // Gives an empty vector when the clipboard has no data, or nothing under `format`.
  if (!data) return {};
  const QByteArray bytes = data->data(gui::ToQString(format));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void TClipboard::Clear() { System()->clear(); }

namespace gui {
// Each call returns a new, stateless TClipboard.
TClipboard Clipboard() { return TClipboard(); }
}  // namespace gui
