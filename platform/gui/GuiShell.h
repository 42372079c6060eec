// The shell's "open": a document in the program the desktop associates with
// it, a mail or web address in the mail program or browser, a program with
// its parameters.
//
// The result follows the platform's rule: above 32 is success, 32 or less is
// the reason of the failure (ERROR_FILE_NOT_FOUND, SE_ERR_NOASSOC ...).
// Nothing goes through a command shell: a program gets its parameters as
// separate arguments, so text in them cannot change what is run.
// Paths may use "\" or "/"; a relative path is taken from `directory`, or
// the current directory when that is empty; a name that does not exist as
// given is looked up ignoring case.
#pragma once

#include <QUrl>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/os/OsString.h"

class QWidget;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOW = 5;

constexpr intptr_t ERROR_FILE_NOT_FOUND = 2;
constexpr intptr_t ERROR_PATH_NOT_FOUND = 3;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_NOASSOC = 31;
// What a successful call returns (any value above 32 means success).
constexpr intptr_t kShellSuccess = 42;

intptr_t ShellExecute(QWidget* parent, const String& operation, const String& file,
                      const String& parameters, const String& directory, int showCmd);

namespace gui {
// Splits a parameter line into arguments: blanks separate, double quotes
// group ("" inside quotes is one quote).
std::vector<String> SplitParameters(const String& parameters);

// The shell's "open" for documents only, for targets that come from files
// and users (a report's links): an http, https or mailto address, a file
// URL or the path of an existing file, never a program. Refused, so that
// nothing opens: an executable file, a desktop launcher or another program
// type (known by its name or, as the desktop would know it, by its content),
// a directory, a missing file, any other scheme, and text with control
// characters. A relative path is taken from `directory`, or the
// current directory when that is empty.
//
// `DocumentUrl` is the decision alone (it reads the file system, opens
// nothing): the URL the desktop would get, or nothing when refused.
std::optional<QUrl> DocumentUrl(const String& target, const String& directory = String());
// Hands the URL to the desktop's opener as its one argument, never as a
// command line; false when refused or when the desktop cannot open it.
bool OpenDocument(const String& target, const String& directory = String());

// Starts the program at `path` (an absolute path, taken as it is) with
// `arguments`, each one argument of its own, in `workingDirectory`,
// directly: no command shell and no desktop opener stands between, and the
// program runs on when the caller ends. False when `path` is not an
// executable regular file or it could not be started.
bool StartProgram(const String& path, const std::vector<String>& arguments, const String& workingDirectory);
}  // namespace gui
