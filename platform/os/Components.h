// Components: the objects a window, a data module or a report is built from,
// and the two classes under them.
//
// `TObject` is the common root (event handlers get their sender as one).
// `TPersistent` adds the copy protocol: `Assign` copies what the target
// knows and otherwise asks the source (`AssignTo`); a pair neither knows
// raises `EConvertError` "Cannot assign a X to a Y".
//
// A component has an owner that frees it, a name unique among the owner's
// components, a tag for the program's own use, and free notifications: a
// component that refers to another one asks to be told when that one goes
// away (FreeNotification), and is then called with Notification(c, opRemove)
// so it can drop the reference. The owner is told the same way when one of
// its components goes. Windows own their controls; data modules and forms
// own their connections, data sets and data sources; a report scans its
// owner's components to find the data sets it prints.
//
// Ownership is the owner rule: `new TLabel(form)` hands the label to the form,
// which frees its components, newest first, when it is freed itself. A
// component freed earlier leaves its owner's list by itself, so code that
// holds a component by std::unique_ptr frees it safely as long as the
// component has no owner, or is freed before its owner. A component is owned
// one way or the other, never both: an owner frees what it owns without
// asking who else holds it.
//
// Notification(c, opRemove) may arrive while `c` is being destroyed: by then
// `c` may be no more than a TComponent. A receiver compares the pointer with
// the ones it keeps and drops them; it never calls into `c`. A class whose
// referrers want to see it whole when they are told (a data set, whose data
// sources update their links) calls RemoveFreeNotifications first in its own
// destructor.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/os/Exceptions.h"
#include "platform/os/OsString.h"
#include "platform/os/SetOf.h"

class TObject {
 public:
  virtual ~TObject() = default;
};

class TPersistent : public TObject {
 public:
  ~TPersistent() override = default;
  virtual void Assign(const TPersistent& source);
  // The class's name without namespaces ("TFieldDefs").
  String ClassName() const;

 protected:
  virtual void AssignTo(TPersistent& dest) const;
};

enum TComponentStateItem { csLoading, csReading, csWriting, csDestroying, csDesigning };
using TComponentState = os::SetOf<TComponentStateItem>;
enum TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const String& Name() const { return name_; }
  // Raises when the name is not an identifier or another component of the
  // same owner has it (compared ignoring case). An empty name is allowed.
  virtual void SetName(const String& name);
  intptr_t Tag() const { return tag_; }
  void SetTag(intptr_t tag) { tag_ = tag; }

  int ComponentCount() const { return int(components_.size()); }
  TComponent* Components(int index) const;
  int ComponentIndex() const;
  TComponent* FindComponent(const String& name) const;

  TComponentState ComponentState() const { return state_; }
  bool Destroying() const { return state_.Contains(csDestroying); }

  // `component` is told (Notification opRemove) when this one is freed, and
  // this one when `component` is. Both directions are kept, as the platform
  // does, so removing it stops both: a component that refers to another in
  // two roles (a connection and a data set that is its client and also
  // refers back to it) removes it only when no role needs it any more.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Moves a component to this owner (or takes one without an owner).
  // Raises, leaving the component where it was, when its name is taken here
  // or it cannot have an owner (`ValidateContainer`).
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  // Frees every owned component, newest first.
  void DestroyComponents();

  // Called once the component's properties are all set (after loading).
  virtual void Loaded();
  // A design environment marks the components it edits: they may talk to
  // the user where a running program stays silent.
  void SetDesigning(bool designing);

 protected:
  virtual void Notification(TComponent* component, TOperation operation) {}
  // Raises when this component may not be owned by `owner`. Any owner will
  // do by default.
  virtual void ValidateContainer(TComponent* owner) {}
  void SetDestroying() { state_.Include(csDestroying); }
  // Marks the component as being destroyed and tells everyone registered
  // through FreeNotification, now. The destructor does it anyway; a derived
  // class calls it first in its own destructor when its referrers must still
  // see it whole.
  void RemoveFreeNotifications();
  void SetLoading(bool loading);

 private:
  void ValidateRename(TComponent* component, const String& oldName, const String& newName) const;
  static void Unlink(std::vector<TComponent*>& list, TComponent* component);

  TComponent* owner_ = nullptr;
  String name_;
  intptr_t tag_ = 0;
  TComponentState state_;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
};
