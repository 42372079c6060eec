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

#include <cstdint>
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
}  // namespace gui
