// Components: the objects a window or data module is built from.
//
// A component has an owner that frees it, a name unique among the owner's
// components, a tag for the program's own use, and free notifications: a
// component that refers to another one asks to be told when that one goes
// away (FreeNotification), and is then called with Notification(c, opRemove)
// so it can drop the reference. The owner is told the same way when one of
// its components goes.
//
// Ownership is the owner rule: `new TLabel(form)` hands the label to the form,
// which frees its components, newest first, when it is freed itself. A
// component freed earlier leaves its owner's list by itself.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/os/Exceptions.h"
#include "platform/gui/GuiSets.h"
#include "platform/os/OsString.h"

class TObject {
 public:
  virtual ~TObject() = default;
};

enum TComponentStateItem { csLoading, csReading, csWriting, csDestroying, csDesigning };
using TComponentState = gui::EnumSet<TComponentStateItem>;
enum TOperation { opInsert, opRemove };

class TComponent : public TObject {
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
  // this one when `component` is. Both directions are kept, as the platform does.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Moves a component to this owner (or takes one without an owner).
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  // Frees every owned component, newest first.
  void DestroyComponents();

  // Called once the component's properties are all set (after loading).
  virtual void Loaded();

 protected:
  virtual void Notification(TComponent* component, TOperation operation) {}
  void SetDestroying() { state_.Include(csDestroying); }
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
