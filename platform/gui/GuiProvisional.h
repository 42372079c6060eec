// PROVISIONAL: the component base, string lists and exceptions belong to the
// data-set framework (platform/data), which is being written now. This file
// carries the shape the GUI layer expects of them, so the GUI can be built and
// tested meanwhile; it is removed when the framework lands.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/os/OsString.h"

class Exception : public std::runtime_error {
 public:
  explicit Exception(const String& message)
      : std::runtime_error(os::StringToUtf8(message)), message_(message) {}
  const String& Message() const { return message_; }

 private:
  String message_;
};

class EAbort : public Exception {
 public:
  EAbort() : Exception(u"Operation aborted") {}
};

[[noreturn]] inline void Abort() { throw EAbort(); }

class TObject {
 public:
  virtual ~TObject() = default;
};

enum TComponentStateItem { csLoading, csReading, csWriting, csDestroying, csDesigning };
enum TOperation { opInsert, opRemove };

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->components_.push_back(this);
  }
  ~TComponent() override {
    destroying_ = true;
    for (TComponent* c : std::vector<TComponent*>(notify_)) {
      c->Notification(this, opRemove);
      c->RemoveFrom(c->notify_, this);
    }
    notify_.clear();
    DestroyComponents();
    if (owner_) {
      owner_->Notification(this, opRemove);
      RemoveFrom(owner_->components_, this);
    }
  }
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const String& Name() const { return name_; }
  virtual void SetName(const String& name) { name_ = name; }
  intptr_t Tag() const { return tag_; }
  void SetTag(intptr_t tag) { tag_ = tag; }
  int ComponentCount() const { return int(components_.size()); }
  TComponent* Components(int i) const { return components_.at(size_t(i)); }
  bool Destroying() const { return destroying_; }
  TComponent* FindComponent(const String& name) const {
    for (TComponent* c : components_)
      if (os::SameTextAscii(c->Name(), name)) return c;
    return nullptr;
  }
  void FreeNotification(TComponent* c) {
    if (!c || c == this) return;
    if (std::find(notify_.begin(), notify_.end(), c) == notify_.end()) notify_.push_back(c);
    if (std::find(c->notify_.begin(), c->notify_.end(), this) == c->notify_.end())
      c->notify_.push_back(this);
  }
  void RemoveFreeNotification(TComponent* c) {
    if (!c) return;
    RemoveFrom(notify_, c);
    RemoveFrom(c->notify_, this);
  }

 protected:
  virtual void Notification(TComponent* component, TOperation operation) {}
  void DestroyComponents() {
    while (!components_.empty()) {
      TComponent* c = components_.back();
      delete c;  // its destructor removes it from the list
    }
  }
  void SetDestroying() { destroying_ = true; }

 private:
  static void RemoveFrom(std::vector<TComponent*>& list, TComponent* c) {
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
  }

  TComponent* owner_;
  String name_;
  intptr_t tag_ = 0;
  bool destroying_ = false;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> notify_;
};

// A list of lines. Controls that show lines (memo, combo box) derive their
// own list that reads and writes the widget.
class TStrings : public TObject {
 public:
  virtual int Count() const = 0;
  virtual String Strings(int index) const = 0;
  virtual void Put(int index, const String& s) = 0;
  virtual void Insert(int index, const String& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  int Add(const String& s) {
    int i = Count();
    Insert(i, s);
    return i;
  }
  String Text() const {
    String t;
    for (int i = 0; i < Count(); ++i) t += Strings(i) + u"\r\n";
    return t;
  }
  void SetText(const String& text) {
    Clear();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find_first_of(u"\r\n", start);
      if (end == String::npos) end = text.size();
      Add(text.substr(start, end - start));
      if (end < text.size() && text[end] == u'\r') ++end;
      if (end < text.size() && text[end] == u'\n') ++end;
      start = end;
    }
  }
  int IndexOf(const String& s) const {
    for (int i = 0; i < Count(); ++i)
      if (os::SameTextAscii(Strings(i), s)) return i;
    return -1;
  }
};
