// Pictures: an image loaded from a file or from the program's resources, as
// the windows use it for backgrounds, icons and button glyphs.
//
// Resource names are Qt resource paths (":/prefix/name.png"). A picture that
// cannot be loaded raises `gui::EPictureError` naming what was asked for, and
// keeps what it held before.
//
// This unit belongs with the graphics layer; it stands here until that layer
// exists and only Qt Gui is used, so it can move unchanged.
#pragma once

#include <functional>
#include <stdexcept>

#include <QImage>

#include "platform/os/OsString.h"

namespace gui {

class EPictureError : public std::runtime_error {
 public:
  explicit EPictureError(const String& what);
  const String& Message() const { return message_; }

 private:
  String message_;
};

}  // namespace gui

class TPicture {
 public:
  bool Empty() const { return image_.isNull(); }
  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }

  void LoadFromFile(const String& fileName);
  void LoadFromResource(const String& resourceName);
  void SetImage(const QImage& image);
  void Assign(const TPicture& other) { SetImage(other.image_); }
  void Clear() { SetImage(QImage()); }

  const QImage& Image() const { return image_; }

  void SetOnChange(std::function<void()> handler) { on_change_ = std::move(handler); }

 private:
  void Load(const String& path, const String& what);

  QImage image_;
  std::function<void()> on_change_;
};
