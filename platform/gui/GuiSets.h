// A set of enumeration values, written like the platform's set literals:
// `font.SetStyle({fsBold, fsItalic})`. Enumerations with at most 32 values.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace gui {

template <typename E>
class EnumSet {
 public:
  constexpr EnumSet() = default;
  constexpr EnumSet(std::initializer_list<E> values) {
    for (E v : values) bits_ |= Bit(v);
  }

  constexpr bool Contains(E v) const { return (bits_ & Bit(v)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr EnumSet& Include(E v) { bits_ |= Bit(v); return *this; }
  constexpr EnumSet& Exclude(E v) { bits_ &= ~Bit(v); return *this; }
  constexpr EnumSet operator+(EnumSet o) const { EnumSet r; r.bits_ = bits_ | o.bits_; return r; }
  constexpr EnumSet operator-(EnumSet o) const { EnumSet r; r.bits_ = bits_ & ~o.bits_; return r; }
  constexpr EnumSet operator*(EnumSet o) const { EnumSet r; r.bits_ = bits_ & o.bits_; return r; }
  constexpr bool operator==(const EnumSet&) const = default;
  constexpr uint32_t Bits() const { return bits_; }

 private:
  static constexpr uint32_t Bit(E v) { return uint32_t(1) << unsigned(v); }
  uint32_t bits_ = 0;
};

}  // namespace gui
