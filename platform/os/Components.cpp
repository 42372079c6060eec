/*
 * Keeps components in an ownership tree: an owner destroys every component it owns, and names must
 * be unique within one owner, compared as ASCII without case. Free notifications are two-way links
 * between components that refer to each other, so whichever goes first tells the other through
 * Notification(opRemove). Destruction runs in a fixed order: links are dropped first, then owned
 * components are freed, and last the component leaves its owner. ClassName is taken from the
 * dynamic type, so each subclass reports its own name.
 */
#include "platform/os/Components.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "platform/os/OsFormat.h"

namespace {

// ASCII letter or underscore first, then letters, digits or underscores: "Button1" passes and
// "1Button" fails. Other characters, non-ASCII letters included, fail.
bool IsIdentifier(const String& name) {
  if (name.empty()) return false;
  auto letter = [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
  };
  if (!letter(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char16_t c) { return letter(c) || (c >= u'0' && c <= u'9'); });
}

}  // namespace

// ---------------------------------------------------------------------------
// TPersistent

void TPersistent::Assign(const TPersistent& source) { source.AssignTo(*this); }

// Assign hands over to the source's AssignTo, so a type that knows how to copy overrides AssignTo.
// Reaching this base version means no such copy exists, and it throws with both class names.
void TPersistent::AssignTo(TPersistent& dest) const {
  throw EConvertError(os::Format(u"Cannot assign a %s to a %s", ClassName(), dest.ClassName()));
}

String TPersistent::ClassName() const {
  // typeid on *this yields the dynamic type. The mangled name is kept if demangling fails, and
  // free on a null pointer does nothing.
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  size_t colon = name.rfind("::");
  // Only the part after the last "::" is kept, so ns::TButton becomes TButton.
  if (colon != std::string::npos) name = name.substr(colon + 2);
  return os::AsciiToString(name);
}

// ---------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* owner) {
  // Joining the owner here makes the owner responsible for deleting this component.
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  RemoveFreeNotifications();
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

// Each link is popped before Unlink and Notification run, so the loop always advances. Removing
// this from the other's list keeps it from calling back here.
void TComponent::RemoveFreeNotifications() {
  SetDestroying();
  // Whoever refers to this component forgets it before it goes.
  while (!free_notifies_.empty()) {
    TComponent* other = free_notifies_.back();
    free_notifies_.pop_back();
    Unlink(other->free_notifies_, this);
    other->Notification(this, opRemove);
  }
}

void TComponent::SetName(const String& name) {
  // An unchanged name is accepted without checks. The owner validates before assignment, so a
  // rejected name leaves the old one in place; an empty name is always allowed.
  if (name == name_) return;
  if (!name.empty() && !IsIdentifier(name))
    throw Exception(u"'" + name + u"' is not a valid component name");
  if (owner_) owner_->ValidateRename(this, name_, name);
  name_ = name;
}

void TComponent::ValidateRename(TComponent* component, const String&, const String& newName) const {
  if (newName.empty()) return;
  // The component itself is skipped, so renaming Edit1 to EDIT1 passes while a clash with a
  // sibling throws.
  for (TComponent* c : components_)
    if (c != component && os::SameTextAscii(c->name_, newName))
      throw Exception(u"A component named " + newName + u" already exists");
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) throw Exception(u"List index out of bounds");
  return components_[size_t(index)];
}

int TComponent::ComponentIndex() const {
  if (!owner_) return -1;
  auto it = std::find(owner_->components_.begin(), owner_->components_.end(), this);
  return int(it - owner_->components_.begin());
}

TComponent* TComponent::FindComponent(const String& name) const {
  // Unnamed components can never be found by name; with several matches the first in the list
  // wins.
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (os::SameTextAscii(c->name_, name)) return c;
  return nullptr;
}

// The link goes both ways, without duplicates; null and self are ignored.
void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  if (std::find(free_notifies_.begin(), free_notifies_.end(), component) == free_notifies_.end())
    free_notifies_.push_back(component);
  if (std::find(component->free_notifies_.begin(), component->free_notifies_.end(), this) ==
      component->free_notifies_.end())
    component->free_notifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  Unlink(free_notifies_, component);
  Unlink(component->free_notifies_, this);
}

void TComponent::InsertComponent(TComponent* component) {
  if (!component || component == this) return;
  if (component->owner_ == this) return;
  // Both checks run before the component leaves its old owner, so a failure leaves it where it
  // was.
  component->ValidateContainer(this);
  ValidateRename(component, String(), component->name_);
  if (component->owner_) component->owner_->RemoveComponent(component);
  components_.push_back(component);
  component->owner_ = this;
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (!component || component->owner_ != this) return;
  // The owner is notified while the component is still in its list and still owned.
  Notification(component, opRemove);
  Unlink(components_, component);
  component->owner_ = nullptr;
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    // Owned components go from last to first. RemoveComponent clears the owner first, so the
    // destructor's own RemoveComponent call finds no owner and does nothing.
    TComponent* c = components_.back();
    RemoveComponent(c);
    delete c;
  }
}

void TComponent::Loaded() { state_.Exclude(csLoading); }

void TComponent::SetLoading(bool loading) {
  if (loading)
    state_.Include(csLoading);
  else
    state_.Exclude(csLoading);
}

void TComponent::SetDesigning(bool designing) {
  if (designing)
    state_.Include(csDesigning);
  else
    state_.Exclude(csDesigning);
}

void TComponent::Unlink(std::vector<TComponent*>& list, TComponent* component) {
  // Erase-remove takes out every occurrence and leaves the order of the others unchanged.
  list.erase(std::remove(list.begin(), list.end(), component), list.end());
}
