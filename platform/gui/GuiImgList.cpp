/*
 * Keeps pixmaps all of one size, scaled to it as they are added, and a new width or height drops
 * every image. Clients give a callback through RegisterChanges; each change to the list calls
 * Changed, which runs the callbacks. A free notification removes a client's link when that client
 * is destroyed.
 */
#include "platform/gui/GuiImgList.h"

#include <algorithm>

#include "platform/gui/GuiButtons.h"

TImageList::TImageList(TComponent* owner) : TComponent(owner) {}

TImageList::~TImageList() {
  SetDestroying();
  // The clients learn through their free notification that the list went.
  links_.clear();
}

void TImageList::SetWidth(int width) {
  if (width < 1) throw Exception(u"Invalid image size");
  width_ = width;
  images_.clear();
  Changed();
}

void TImageList::SetHeight(int height) {
  if (height < 1) throw Exception(u"Invalid image size");
  height_ = height;
  images_.clear();
  Changed();
}

QPixmap TImageList::Fit(const QImage& image) const {
  QPixmap pixmap = gui::GlyphPixmap(image, 1);
  if (pixmap.width() != width_ || pixmap.height() != height_)
    pixmap = pixmap.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return pixmap;
}

int TImageList::Add(const QImage& image) {
  if (image.isNull()) return -1;
  const int first = Count();
  // A strip as wide as several images holds several; a narrower one is one.
  const int pieces = std::max(1, image.width() / width_);
  for (int i = 0; i < pieces; ++i)
    images_.push_back(Fit(pieces == 1 ? image : image.copy(i * width_, 0, width_, image.height())));
  Changed();
  // The index of the first image added.
  return first;
}

void TImageList::Replace(int index, const QImage& image) {
  if (index < 0 || index >= Count()) throw Exception(u"Image index out of range");
  images_[size_t(index)] = Fit(image);
  Changed();
}

void TImageList::Delete(int index) {
  if (index < 0 || index >= Count()) throw Exception(u"Image index out of range");
  images_.erase(images_.begin() + index);
  Changed();
}

void TImageList::Clear() {
  images_.clear();
  Changed();
}

QPixmap TImageList::Pixmap(int index) const {
  if (index < 0 || index >= Count()) return QPixmap();
  return images_[size_t(index)];
}

void TImageList::RegisterChanges(TComponent* client, std::function<void()> changed) {
  // A client registered twice keeps only its latest callback.
  UnRegisterChanges(client);
  links_.push_back({client, std::move(changed)});
  FreeNotification(client);
}

void TImageList::UnRegisterChanges(TComponent* client) {
  links_.erase(std::remove_if(links_.begin(), links_.end(), [client](const Link& l) { return l.client == client; }),
               links_.end());
}

void TImageList::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove) UnRegisterChanges(component);
}

void TImageList::Changed() {
  // A client may unregister from inside its handler.
  std::vector<Link> links = links_;
  for (const Link& link : links)
    if (std::any_of(links_.begin(), links_.end(), [&](const Link& l) { return l.client == link.client; }))
      link.changed();
}
