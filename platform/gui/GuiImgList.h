// The image list: a row of same-sized images that tool bars and other
// controls show by index.
//
// An image added wider than the list is cut into as many images as fit, as
// the platform cuts a strip. An image without transparency of its own is
// transparent where it has the colour of its bottom-left pixel (the glyph
// rule of the speed buttons). Controls that show the list register for its
// changes and are told when images are added, replaced or cleared.
#pragma once

#include <QImage>
#include <QPixmap>
#include <functional>
#include <vector>

#include "platform/os/Components.h"

class TImageList : public TComponent {
 public:
  explicit TImageList(TComponent* owner);
  ~TImageList() override;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Changing the size empties the list.
  void SetWidth(int width);
  void SetHeight(int height);
  int Count() const { return int(images_.size()); }

  // Adds `image` (a strip cut into Width-wide pieces; a smaller one is
  // scaled to the list's size) and answers the index of its first image,
  // -1 for an empty image.
  int Add(const QImage& image);
  // Replaces image `index`; an index outside the list raises "Image index
  // out of range".
  void Replace(int index, const QImage& image);
  void Delete(int index);
  void Clear();
  // The image at `index`; a null pixmap outside the list.
  QPixmap Pixmap(int index) const;

  // `client` is told through `changed` after every change, until it
  // unregisters or either of the two is freed.
  void RegisterChanges(TComponent* client, std::function<void()> changed);
  void UnRegisterChanges(TComponent* client);

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  QPixmap Fit(const QImage& image) const;
  void Changed();

  struct Link {
    TComponent* client;
    std::function<void()> changed;
  };
  int width_ = 16;
  int height_ = 16;
  std::vector<QPixmap> images_;
  std::vector<Link> links_;
};
