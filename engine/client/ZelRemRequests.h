// The requests of a remote session, each declared once.
//
// A declaration names a request by its code and gives the forms of its
// values after the message frame, one letter per value:
//   'w' Int16 or Word      'i' Int32          'q' Int64     'b' Byte or Bool
//   'z' ZT wide string     'l' LP wide string 'a' LP ANSI string
//   'd' LP data
//   'F' field list, 'K' key list, 'C' check list, 'I' integrity-rule list:
//       an Int16 count and that many entries (kFieldEntry ... below)
//   'H' an Int32 count and that many Int16 table handles
// A reply starts with its result: 'h' Int16, 'i' Int32, '-' none. A text
// form may be followed by digits: the most characters the client keeps of
// it. A '?' in a reply marks the values after it as read only for a result
// of 0 or more (the server writes them always).
//
// The client's writer and the server's reader both go by these forms, so
// neither can drift from the other. Counts and lengths from the wire are
// bounded by the message before anything is allocated: a negative count,
// or one that the rest of the message cannot hold, raises
// EZelFormatterError like any short message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/OsString.h"

class TZelFormatter;

namespace zelwire {

// One value of a request or reply: a number, a text, bytes, or the entries
// of a list (each entry its own values).
struct TWireValue {
  int64_t Int = 0;
  String Text;
  std::string Bytes;
  std::vector<std::vector<TWireValue>> Items;

  TWireValue() = default;
  TWireValue(int64_t V) : Int(V) {}
  TWireValue(int32_t V) : Int(V) {}
  TWireValue(int16_t V) : Int(V) {}
  TWireValue(uint16_t V) : Int(V) {}
  TWireValue(uint8_t V) : Int(V) {}
  TWireValue(bool V) : Int(V ? 1 : 0) {}
  TWireValue(String V) : Text(std::move(V)) {}
  TWireValue(const char16_t* V) : Text(V ? V : u"") {}
  static TWireValue Data(std::string B) {
    TWireValue v;
    v.Bytes = std::move(B);
    return v;
  }
  static TWireValue List(std::vector<std::vector<TWireValue>> Entries) {
    TWireValue v;
    v.Items = std::move(Entries);
    return v;
  }
};
using TWireValues = std::vector<TWireValue>;

// The entries of the four lists of table definitions.
inline constexpr const char* kFieldEntry = "wzbzzwiww";
inline constexpr const char* kKeyEntry = "wzz";
inline constexpr const char* kCheckEntry = "wzz";
inline constexpr const char* kRuleEntry = "zzzzwww";

struct TRequestDecl {
  int16_t Code;
  const char* Request;
  const char* Reply;
  // Sent by nothing in the system: the server answers -107.
  bool NoCaller = false;
  // The server reports progress messages before the final reply.
  bool Progress = false;
};

// The declaration of Code; nullptr for a code not declared here.
const TRequestDecl* FindRequest(int16_t Code);
// Every declaration, by code.
const std::vector<TRequestDecl>& Requests();

// Writes Values in Form; raises std::logic_error when they do not match it
// (a caller's fault, never the wire's).
void WriteValues(TZelFormatter& Out, const char* Form, const TWireValues& Values);
// Reads the values of Form; raises EZelFormatterError for a message that
// does not hold them. Limits (digits after a text) cut the texts read.
// With StopAtCondition, the values after a '?' are left unread.
TWireValues ReadValues(TZelFormatter& In, const char* Form, bool StopAtCondition = false);
// Copies the text of a reply's value Index into the caller's buffer within
// its maximum; nothing when the reply did not come.
void CopyReplyText(const TWireValues& Reply, size_t Index, char16_t* Buffer, int32_t MaxLen);
// The form of a reply without its result letter, limits and condition:
// the layout the server writes.
std::string PlainForm(const char* Form);

}  // namespace zelwire
