/*
 * Writes the updater's request file and starts the updater. UpdateRequestLines gives the plain
 * lines. WriteUpdateRequest encodes each one with the given encoder, ends it with CR LF and writes
 * the whole content at once. StartUpdater hands the file name and the data directory to the
 * platform's program start.
 */
#include "app/UpdateRequest.h"

#include "platform/gui/GuiShell.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsFileStream.h"

namespace morvint {
namespace {

String Line(const char16_t* Key, const String& Value) {
  String line = Key;
  // resize pads a short key with blanks to 16 characters and would cut a longer one. "PROGRAM
  // VERSION" has 15 characters and gets one blank.
  line.resize(16, u' ');
  return line + u": " + Value;
}

// The updater's name for the unset value of a setting.
constexpr const char16_t* kUnset = u"Nil";

}  // namespace

std::vector<String> UpdateRequestLines() {
  return {
      Line(u"PROGRAM NAME", u"Morvintódok jegyzéke"),
      Line(u"PROGRAM VERSION", u"2.0.0.0"),
      Line(u"SERVER DIR", u"anon_ftp/updatesb"),
      Line(u"SERVER INF FILE", u"Morvint.cfg"),
      Line(u"AFTER RUN", u"Morvint.exe"),
      Line(u"PROXY USING", u"0"),
      Line(u"PROXY HOST", kUnset),
      Line(u"PROXY USER", kUnset),
      Line(u"PROXY PASSWORD", kUnset),
      Line(u"PROXY PORT", kUnset),
      Line(u"PROXY TYPE", kUnset),
  };
}

void WriteUpdateRequest(const std::string& Directory, const TUUEncoder& Encoder) {
  std::string content;
  // Each plain line is encoded on its own, so no encoded line spans two request lines.
  for (const String& line : UpdateRequestLines()) content += Encoder.Encode(line) + "\r\n";
  const String name = os::Utf8ToString(Directory) + u"/" + kUpdateRequestFile;
  try {
    // Thrown inside the try, so it reaches the caller as the same EInOutError as a failed create.
    // Without this check, name would be "/update.nfo" at the root.
    if (Directory.empty()) throw EFCreateError(String(u"Cannot create file \"") + kUpdateRequestFile + u"\": no data directory");
    // fmCreate empties an existing file before writing.
    TFileStream file(name, fmCreate);
    file.WriteBuffer(content.data(), int64_t(content.size()));
  } catch (const EStreamError& e) {
    throw EInOutError(e.Message());
  }
}

bool StartUpdater(const String& ProgramDirectory, const std::string& DataDirectory) {
  // Either empty directory gives false without trying a start.
  if (ProgramDirectory.empty() || DataDirectory.empty()) return false;
  return gui::StartProgram(ProgramDirectory + u"/" + kUpdaterProgram, {kUpdateRequestFile},
                           os::Utf8ToString(DataDirectory));
}

}  // namespace morvint
