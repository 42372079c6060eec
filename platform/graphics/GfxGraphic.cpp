/*
 * File loading and saving go through an in-memory stream, so a subclass needs only its stream
 * methods.
 */
#include "platform/graphics/GfxGraphic.h"

#include "platform/os/Streams.h"

void TGraphic::LoadFromFile(const String& fileName) {
  TMemoryStream stream;
  stream.LoadFromFile(fileName);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const String& fileName) const {
  TMemoryStream stream;
  SaveToStream(stream);
  stream.SaveToFile(fileName);
}
