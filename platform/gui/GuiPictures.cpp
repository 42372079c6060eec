/*
 * Loads images into a TPicture, raising EPictureError with a message that names the file or
 * resource asked for.
 */
#include "platform/gui/GuiPictures.h"

#include "platform/gui/GuiText.h"

namespace gui {

EPictureError::EPictureError(const String& what)
    : std::runtime_error(os::StringToUtf8(what)), message_(what) {}

}  // namespace gui

void TPicture::LoadFromFile(const String& fileName) {
  Load(fileName, u"Picture file \"" + fileName + u"\" cannot be loaded");
}

void TPicture::LoadFromResource(const String& resourceName) {
  String path = resourceName;
  // Names not starting with ":/" get it added: "icons/a.png" becomes ":/icons/a.png".
  if (path.rfind(u":/", 0) != 0) path = u":/" + path;
  Load(path, u"Picture resource \"" + resourceName + u"\" cannot be loaded");
}

void TPicture::Load(const String& path, const String& what) {
  QImage image;
  // Loaded into a local image first, so a failure leaves image_ as it was.
  if (!image.load(gui::ToQString(path))) throw gui::EPictureError(what);
  SetImage(image);
}

void TPicture::SetImage(const QImage& image) {
  image_ = image;
  if (on_change_) on_change_();
}
