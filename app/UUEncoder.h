// The uuencode line encoder the main window carries as its component `UUE`,
// which the update request writes its lines with.
//
// A text becomes bytes one per character: a character up to U+00FF is the
// byte of the same value, any other character (a pair of surrogates is one
// character) is "?". The bytes are cut into lines of at most 63; each line
// is its length character (32 + n) and then four characters for every three
// bytes, six bits each, most significant first, each the character 32 + v.
// The value 0 is written as the fill character rather than a blank, so a
// line never ends in blanks that a mail or file transfer might strip; a
// last group of one or two bytes is padded with fill characters to four.
// An empty text is one line holding only the length character of 0.
//
// Every encoded character lies between 0x21 and 0x60 with the fill "`", so
// the lines are plain ASCII whatever the code page.
#pragma once

#include <string>
#include <vector>

#include "platform/os/Components.h"

class TUUEncoder : public TComponent {
 public:
  // The most bytes one encoded line carries.
  static constexpr size_t kLineBytes = 63;

  explicit TUUEncoder(TComponent* Owner) : TComponent(Owner) {}

  char FillChar() const { return fill_; }
  void SetFillChar(char Fill) { fill_ = Fill; }

  // The bytes Text stands for, one per character.
  static std::string TextBytes(const String& Text);
  // One encoded line of at most kLineBytes bytes (more raise
  // std::invalid_argument), without a line end.
  std::string EncodeLine(std::string_view Bytes) const;
  // Text as encoded lines, without line ends.
  std::vector<std::string> EncodeLines(const String& Text) const;
  // The lines joined by CR LF, with no line end after the last.
  std::string Encode(const String& Text) const;

 private:
  char Digit(unsigned Value) const { return Value == 0 ? fill_ : char(32 + Value); }

  char fill_ = '`';
};
