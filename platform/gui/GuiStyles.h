// The style manager: named visual styles that change the look of every
// window. A style is a Qt style sheet stored as a resource at
// ":/styles/<name>.qss"; the library brings its stock styles, a program may
// link more under the same prefix. "Windows" is the default look.
//
// TrySetStyle applies a style or, when it cannot, keeps the look the program
// has and (if asked) shows an error dialog saying why.
#pragma once

#include <stdexcept>
#include <vector>

#include "platform/os/OsString.h"

class EStyleEngineException : public std::runtime_error {
 public:
  explicit EStyleEngineException(const String& message);
  const String& Message() const { return message_; }

 private:
  String message_;
};

class TStyleManager {
 public:
  static constexpr const char16_t* kDefaultStyle = u"Windows";

  // Applies the named style; raises EStyleEngineException when it cannot.
  static void SetStyle(const String& name);
  // Applies the named style; false (and the error dialog, when asked) if it
  // cannot, with the look left as it was.
  static bool TrySetStyle(const String& name, bool showErrorDialog = true);
  static String ActiveStyleName();
  static bool IsValidStyle(const String& name);
  static std::vector<String> StyleNames();
};
