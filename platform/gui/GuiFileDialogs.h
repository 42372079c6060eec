// The file open and save dialogs: a title, a filter list, the chosen filter
// and file name, shown modally over the active window.
//
// The filter is the platform's form: pairs of a description and its
// patterns, separated by "|" ("Reports (*.BXP)|*.BXP|All files|*.*");
// several patterns of one pair are separated by ";". `FilterIndex` counts
// the pairs from 1. The dialogs are the toolkit's own widgets, never the
// desktop's, so they look the same everywhere and tests can answer them.
#pragma once

#include <vector>

#include "platform/os/Components.h"

class TOpenDialog : public TComponent {
 public:
  explicit TOpenDialog(TComponent* owner);
  ~TOpenDialog() override;

  const String& Title() const { return title_; }
  void SetTitle(const String& value) { title_ = value; }
  const String& Filter() const { return filter_; }
  void SetFilter(const String& value) { filter_ = value; }
  int FilterIndex() const { return filter_index_; }
  void SetFilterIndex(int value) { filter_index_ = value; }
  // Before Execute the name offered (a folder part opens that folder);
  // after an accepted Execute the full path chosen.
  const String& FileName() const { return file_name_; }
  void SetFileName(const String& value) { file_name_ = value; }
  const String& InitialDir() const { return initial_dir_; }
  void SetInitialDir(const String& value) { initial_dir_ = value; }

  // Shows the dialog; true when the user accepted a file name.
  bool Execute();

  // The filter's pairs as the toolkit writes them ("Reports (*.BXP)").
  static std::vector<String> NameFilters(const String& filter);

 protected:
  virtual bool Saving() const { return false; }

 private:
  String title_;
  String filter_;
  int filter_index_ = 1;
  String file_name_;
  String initial_dir_;
};

// The same for a name to save under: the file need not exist.
class TSaveDialog : public TOpenDialog {
 public:
  using TOpenDialog::TOpenDialog;

 protected:
  bool Saving() const override { return true; }
};
