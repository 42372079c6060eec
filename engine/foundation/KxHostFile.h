// The engine's one door to the host's files: byte-range locks, host paths
// and the few raw file calls the units above it need. It sits below KxUtils
// and KxFileSystem so both can use it without needing each other.
//
// One rule for interrupted calls: every call here is retried while the host
// answers EINTR, so no caller sees a spurious failure from a signal. One rule
// for paths: "/" and "\" both separate components, a leading "X:" is a drive
// part, and a name composed onto a directory keeps the directory's style.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

// A path for the host's file calls: UTF-8, "\" turned into "/".
std::string HostPath(std::u16string_view path);

namespace host {

bool IsDelimiter(char16_t c);
// "X:" at the very start.
bool HasDrive(std::u16string_view path);
// The delimiter to put after a directory so composed names stay in one
// style: the last one the path uses; for a bare drive ("C:") the drive's
// "\"; otherwise "/".
char16_t DelimiterOf(std::u16string_view path);

// Sets (F_RDLCK, F_WRLCK) or drops (F_UNLCK) an open-file-description lock
// on start .. start + length - 1; 0 or the errno of the failure.
int SetLock(int fd, short type, int64_t start, int64_t length);
// 1 when a lock of another handle conflicts with a lock of `type` on the
// range, 0 when none does, -1 on an error (errno set). Nothing is locked.
int ProbeLock(int fd, short type, int64_t start, int64_t length);

}  // namespace host
}  // namespace zel
