// Class references: what the report engine keeps where it has to make
// objects of a class chosen at run time (a library function's element, a
// printable control, an editor).
//
// A reference is the class name and a function that makes a new instance,
// so a registry can hold classes it does not know at compile time and the
// name survives for lists and messages.
#pragma once

#include <memory>
#include <utility>

#include "platform/os/OsString.h"

template <class Base>
struct TBxClassRef {
  String ClassName;
  std::unique_ptr<Base> (*Make)() = nullptr;

  bool Assigned() const { return Make != nullptr; }
  // A new instance; nothing for an empty reference.
  std::unique_ptr<Base> Create() const { return Make ? Make() : nullptr; }

  template <class T>
  static TBxClassRef Of(String className) {
    return TBxClassRef{std::move(className), []() -> std::unique_ptr<Base> { return std::make_unique<T>(); }};
  }
};
