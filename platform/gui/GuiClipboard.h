// The clipboard: text, or a picture together with the same thing's bytes
// under a format of the program's own (a MIME type). What is put replaces
// everything that was there.
#pragma once

#include <QImage>
#include <cstdint>
#include <vector>

#include "platform/os/OsString.h"

class TClipboard {
 public:
  void SetAsText(const String& text);
  String AsText() const;
  // `image`, and `bytes` under `format` when a format is given.
  void SetPicture(const QImage& image, const String& format = String(), const std::vector<uint8_t>& bytes = {});
  // The picture on the clipboard (null when there is none).
  QImage Picture() const;
  bool HasFormat(const String& format) const;
  std::vector<uint8_t> Data(const String& format) const;
  void Clear();
};

namespace gui {
// The system clipboard (the application's, on a desktop without one).
TClipboard Clipboard();
}  // namespace gui
