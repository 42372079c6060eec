// The document viewer: the factory interface through which a document is
// shown (`TBxXMLPreviewInterface`, which an application may replace by
// registering its own class with the report printer), the standard viewer
// window and its search dialog.
#pragma once

#include <memory>

#include "platform/os/Components.h"

class TBxXDocument;
class TImage;

class TBxXMLPreviewInterface : public TComponent {
 public:
  explicit TBxXMLPreviewInterface(TComponent* owner = nullptr) : TComponent(owner) {}
  virtual void Show() {}
  virtual void ShowModal() {}
  // The page image the document renders into; none in the base.
  virtual TImage* GetImageControl() { return nullptr; }
  virtual void SetDocument(TBxXDocument* aDoc) {}
};

namespace bx {
// The default viewer: `TBxXMLStandardPreviewInterface`.
std::unique_ptr<TBxXMLPreviewInterface> MakeStandardXmlViewer();
}  // namespace bx
