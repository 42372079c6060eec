/*
 * Raises EDatabaseError, with "Name: " before the message when a component name is given; the Fmt
 * form formats the template with its arguments first.
 */
#include "platform/data/DatabaseError.h"

void DatabaseError(const String& message, std::u16string_view componentName) {
  if (componentName.empty()) throw EDatabaseError(message);
  String text(componentName);
  text += u": ";
  text += message;
  throw EDatabaseError(std::move(text));
}

void DatabaseErrorFmt(std::u16string_view templ, const std::vector<os::FormatArg>& args,
                      std::u16string_view componentName) {
  DatabaseError(os::FormatV(templ, args), componentName);
}
