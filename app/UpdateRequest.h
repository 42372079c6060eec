// The update request: the file "update.nfo" that tells the separate updater
// "Update.exe" which program it serves, and the updater's start.
//
// The file holds eleven lines, each a key padded with blanks to 16
// characters, ": " and a value, uuencoded and ended with CR LF; the updater
// reads exactly this. It is written in the data directory, the one place
// the register writes to, and stays there for the updater. The proxy lines
// carry the unset marker "Nil": the register keeps no proxy settings, and
// so no secret is ever written here.
//
// The updater is looked for only beside the running program, never in the
// data or working directory, and it is started as a program, directly, with
// the one argument "update.nfo" in the data directory.
#pragma once

#include <string>
#include <vector>

#include "app/UUEncoder.h"

namespace morvint {

constexpr const char16_t* kUpdateRequestFile = u"update.nfo";
constexpr const char16_t* kUpdaterProgram = u"Update.exe";

// The request's plain lines, in the updater's order.
std::vector<String> UpdateRequestLines();

// Writes "update.nfo" in Directory (created, or emptied when it exists),
// each plain line encoded by Encoder and ended with CR LF. Raises
// EInOutError naming the file and the reason when it cannot be created or
// written.
void WriteUpdateRequest(const std::string& Directory, const TUUEncoder& Encoder);

// Starts "Update.exe" of ProgramDirectory with "update.nfo" in
// DataDirectory; false when there is none there, it is no executable
// program, or it could not be started.
bool StartUpdater(const String& ProgramDirectory, const std::string& DataDirectory);

}  // namespace morvint
