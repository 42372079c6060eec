// A set of enumeration values, the way the platform's set types (`TIndexOptions`,
// `TFieldAttributes`, `TComponentState`, font styles ...) are used: built from
// a brace list, tested for membership, combined. Values must lie in 0..63.
// It lives in the OS layer because the component base needs it; the data and
// GUI layers use it as it is.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace os {

template <class E>
class SetOf {
 public:
  constexpr SetOf() = default;
  constexpr SetOf(std::initializer_list<E> values) {
    for (E v : values) bits_ |= Bit(v);
  }

  constexpr bool Contains(E v) const { return (bits_ & Bit(v)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr SetOf& Include(E v) {
    bits_ |= Bit(v);
    return *this;
  }
  constexpr SetOf& Exclude(E v) {
    bits_ &= ~Bit(v);
    return *this;
  }
  constexpr SetOf operator+(SetOf o) const { return FromBits(bits_ | o.bits_); }
  constexpr SetOf operator-(SetOf o) const { return FromBits(bits_ & ~o.bits_); }
  constexpr SetOf operator*(SetOf o) const { return FromBits(bits_ & o.bits_); }
  constexpr bool operator==(const SetOf&) const = default;
  constexpr uint64_t Bits() const { return bits_; }

 private:
  static constexpr uint64_t Bit(E v) { return uint64_t(1) << static_cast<unsigned>(v); }
  static constexpr SetOf FromBits(uint64_t b) {
    SetOf s;
    s.bits_ = b;
    return s;
  }
  uint64_t bits_ = 0;
};

}  // namespace os
