// File objects of the procedural language: the values behind the class
// "File" ("Datei"). A program opens or creates a host file through the IO
// library and reads or writes it character by character or line by line;
// the class functions also test, create and remove files and directories,
// and name process-wide memory files ("RamText").
//
// Host files are the host's, so every class function that names one takes
// the context and asks its gate first (engine error 34 while host access is
// off or stored code is evaluated). A path ("\" and "/" both separate; a
// relative one starts at the first permitted directory) must lie inside a
// permitted directory once "." and ".." are resolved, and the file is opened
// beneath the most specific permitted directory holding it without following
// a link out of it; anything else is engine error 34, raised before the host
// is asked anything.
//
// Kinds encode characters one way both ways: OEM through the engine's code
// page 850 tables, ANSI through the process's ANSI code page, Unicode and
// binary as UTF-16LE code units without byte-order mark. A character the
// page lacks is engine error 3 and nothing of the text is written.
//
// File objects belong to the context that made them (freed with it, their
// files closed); at most `kMaxOpenFiles` are open in one context.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/language/procedural/VrcObjects.h"
#include "platform/os/Streams.h"

class TVrcContext;

enum TVrcFileKind : uint8_t { tfkOem, tfkAnsi, tfkUnicode, tfkBinary, tfkAuto };

class TVrcFileObject : public TVrcObject {
 public:
  static constexpr int kMaxOpenFiles = 64;

  // The object owns the stream (OwnsStream) or only uses it (a memory file,
  // which outlives it). Path names the file in error messages.
  TVrcFileObject(const TVrcClass* MyClass, TStream* Stream, TVrcFileKind Kind, bool OwnsStream,
                 const String& Path = {}, bool ReadOnly = false);
  ~TVrcFileObject() override;

  TVrcFileKind Kind() const { return FKind; }
  bool IsOpen() const { return FStream != nullptr; }

  // ---- class functions: host files through the context's gate ----
  // Mode 0 read, 1 write, 2 read and write. The object is the context's.
  static TVrcFileObject* OpenFile(TVrcContext& Context, const TVrcClass* VrcClass, const String& FilePath,
                                  TVrcFileKind Kind, int Mode);
  // Creates the file, replacing an existing one; open for reading and writing.
  static TVrcFileObject* CreateFile(TVrcContext& Context, const TVrcClass* VrcClass, const String& FilePath,
                                    TVrcFileKind Kind);
  static bool FileExists(TVrcContext& Context, const String& FilePath);
  static bool DirectoryExists(TVrcContext& Context, const String& DirPath);
  // False for a missing file; another failure is engine error 155.
  static bool EraseFile(TVrcContext& Context, const String& FilePath);
  // Never follows its last part nor removes a permitted directory, itself or
  // one below the path, also where a link on the way or in the list of
  // permitted directories leads to it (engine error 34). False for a missing
  // directory; another failure is engine error 155.
  static bool EraseDirectory(TVrcContext& Context, const String& DirectoryPath, bool Recursively);
  // With every missing parent. An empty path is "Unable to create
  // directory"; a failure is engine error 3.
  static void CreateDirectory(TVrcContext& Context, const String& DirPath);

  // ---- memory files ----
  // None when no memory file has that name (compared without regard to case).
  static TStream* FindMemoryFile(const String& FileName);
  // An object over that memory file; without stream for an unknown name.
  static std::unique_ptr<TVrcFileObject> OpenMemoryFile(const TVrcClass* VrcClass, const String& FileName,
                                                        TVrcFileKind Kind, int Mode);
  static void EraseAllMemoryFiles();

  // ---- members: engine error 133 once closed ----
  bool IsEndOfFile();
  // Engine error 2 when fewer bytes are left than a character needs.
  char16_t ReadChar();
  // Up to a line feed, a carriage return, or a carriage return and line
  // feed; the break is not part of the line.
  String ReadLine();
  void WriteString(const String& Str);
  void WriteLine(const String& Line);
  void Close();

 private:
  void CheckOpen() const;
  // Bytes of the text in the kind's encoding; engine error 3 when the page
  // lacks a character.
  AnsiString Encode(const String& Text) const;
  int CharSize() const { return FKind == tfkUnicode || FKind == tfkBinary || FKind == tfkAuto ? 2 : 1; }

  TVrcFileKind FKind;
  TStream* FStream;
  std::unique_ptr<TStream> FOwnedStream;
  String FPath;
  bool FReadOnly;
};

// Builds the memory-file list with its "RamText" (the language's start-up
// does); its freeing goes with the engine's shut-down.
void InitVrcFile();
void FinalVrcFile();
