/*
 * Declares the wire layout of every remote-session request and converts values to and from those
 * layouts. MakeRequests builds the table once and sorts it by code, so Requests can share one copy
 * and FindRequest can look a code up by binary search. WriteValues and ReadValues walk a form
 * letter by letter, one TWireValue per value letter. For the list letters they recurse into the
 * entry form that EntryForm picks. Before reserving space, ReadValues checks every count from the
 * wire against MinimalSize and the bytes left in the message. CopyReplyText and PlainForm serve
 * callers that already hold a decoded reply or need the layout without its limits and conditions.
 */
#include "engine/client/ZelRemRequests.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelNPipeComm.h"

namespace zelwire {

namespace {

// By code. The session, relation, table and statement requests of a remote
// session.
std::vector<TRequestDecl> MakeRequests() {
  // Each entry gives the code, the request form and the reply form, then optionally NoCaller and
  // Progress. Entries need not be listed in code order, because the sort below orders them. Keep
  // codes unique: with two entries for one code, FindRequest returns only one of them.
  std::vector<TRequestDecl> r = {
      // ---- session ----
      {1000, "wwzwwz", "h"},
      {1001, "wzzzw", "h"},
      {1002, "w", "h"},
      {1003, "w", "h"},
      {1004, "w", "h"},
      {1006, "wi", "il"},
      {1007, "ww", "h", true},
      {1008, "ww", "h", true},
      {1009, "ww", "hwl"},
      {1010, "ww", "hl"},
      {1011, "wzzwww", "h"},
      {1012, "wzzz", "h"},
      {1013, "wii", "h"},
      {1015, "w", "h"},
      {1016, "w", "h"},
      {1017, "w", "h"},
      {1018, "wz", "h"},
      {1019, "wl", "h", true},
      {1020, "w", "h"},
      {1021, "wzz", "h"},
      {1022, "wz", "h"},
      {1023, "ww", "h"},
      {1024, "w", "h"},
      {1025, "wzz", "h"},
      {1026, "w", "hd"},
      {1027, "w", "hl", true},
      {1028, "wz", "h"},
      {1029, "wzzz", "h", true},
      {1030, "wHwzi", "ha"},
      {1031, "wlwlwizFKCI", "h"},
      {1032, "wz", "h", true},
      {1033, "wz", "h?z44wwwqi", true},
      {1039, "wzzizzi", "h"},
      {1040, "wz", "h"},
      {1041, "wwwwi", "h"},
      {1042, "w", "h"},
      {1050, "wwidli", "ha"},
      {1054, "ww", "h", true},
      {1055, "w", "hz255z255iz40z255i"},
      {1056, "wa", "h", true},
      {1057, "wwz", "h"},
      // ---- relation ----
      {2000, "www", "hl"},
      {2001, "www", "hzz"},
      {2004, "wzwzbizFKCI", "h"},
      {2005, "w", "h"},
      {2006, "ww", "hd"},
      {2007, "w", "h"},
      {2008, "ww", "h?z40z1023z1023z40"},
      {2009, "ww", "hl"},
      {2010, "ww", "hl"},
      {2011, "wzwww", "hl"},
      {2012, "wzzw", "h"},
      {2013, "wz", "h"},
      {2015, "w", "hz255wz40bi"},
      {2016, "wz", "h"},
      {2017, "w", "h"},
      {2018, "ww", "h?z40z44z255z255www"},
      {2019, "wwww", "hll"},
      {2020, "wz", "h"},
      {2021, "w", "h", true},
      {2022, "wzzzzzbziibbbbbiii", "hd"},
      {2023, "wzzzz", "h", false, true},
      {2024, "wz", "h", false, true},
      {2025, "w", "i"},
      {2026, "www", "hz"},
      {2027, "w", "hd", true},
      {2028, "w", "h"},
      {2030, "wzw", "hl"},
      {2033, "wb", "h"},
      // ---- table (cursor) ----
      {3000, "wz", "h"},
      {3001, "w", "h"},
      {3002, "w", "h"},
      {3003, "w", "h"},
      {3004, "w", "h"},
      {3005, "w", "h"},
      {3006, "w", "h"},
      {3007, "w", "h"},
      {3008, "w", "h"},
      {3009, "wwz", "iw"},
      {3010, "w", "hl"},
      {3011, "w", "h", true},
      {3014, "w", "h"},
      {3015, "w", "i"},
      {3019, "w", "i"},
      {3020, "w", "i"},
      {3021, "wi", "i"},
      {3022, "w", "i"},
      {3023, "wzw", "i", true},
      {3024, "wi", "i"},
      {3025, "ww", "hwz40bz255z2000wiww"},
      {3027, "wz", "h", true},
      {3028, "ww", "h"},
      {3029, "wwzidww", "h", true},
      {3030, "w", "h", true},
      {3031, "w", "h"},
      {3032, "w", "h", true},
      {3033, "wzii", "h"},
      {3034, "wdi", "h", true},
      {3035, "widdww", "h"},
      {3036, "wwd", "h", true},
      {3037, "wzzw", "h"},
      {3038, "wd", "i", true},
      {3039, "ww", "h", true},
      {3040, "www", "h"},
      {3041, "wi", "i", true},
      {3042, "wiw", "i"},
      {3043, "wzidz", "i"},
      {3045, "www", "hz", true},
      {3046, "wwww", "hll", true},
      {3049, "ww", "h"},
      {3050, "wzw", "h", true},
      // The reply comes in three messages (the remote session reads them).
      {3051, "wwi", "i", true},
      {3052, "w", "h"},
      {3053, "ww", "hl", true},
      {3054, "w", "i"},
      {3055, "wz", "h"},
      {3056, "wzzw", "i"},
      {3057, "w", "i", true},
      {3058, "wzzw", "iw", true},
      {3059, "wzidwb", "ib"},
      {3060, "w", "hid"},
      {3061, "w", "h", true},
      {3062, "ww", "h"},
      {3063, "w", "h"},
      {3064, "www", "hl"},
      {3065, "wi", "h"},
      {3066, "wz", "h"},
      {3067, "widz", "h"},
      {3068, "wwwzz", "h", true},
      {3069, "wali", "h", true},
      {3070, "wiii", "h"},
      {3071, "w", "i", true},
      {3072, "wdw", "i"},
      {3073, "wwizz", "h"},
      {3074, "wwi", "h"},
      {3075, "w", "h"},
      {3085, "w", "h"},
      {3086, "wi", "hd"},
      {3088, "wid", "h"},
      {3089, "w", "h"},
      {3090, "wwz", "h"},
      {3093, "w", "h"},
      {3094, "ww", "h"},
      {3096, "wi", "h"},
      {3098, "w", "h"},
      {3100, "ww", "h"},
      {3108, "wzw", "h"},
      {3109, "wzww", "h"},
      {3110, "w", "i"},
      {3111, "wi", "i"},
      {3112, "wl", "h", true},
      {3115, "w", "h"},
      {3116, "wwiw", "hl"},
      {3117, "ww", "h"},
      {3118, "wzw", "h"},
      {3119, "wz", "h"},
      // ---- blob pieces ----
      {3500, "wwi", "iw"},
      // The reply's piece follows its result raw, as many bytes as asked.
      {3501, "wii", "h"},
      {3502, "w", "h"},
      {3503, "wwi", "h"},
      {3504, "wid", "h"},
      {3505, "w", "h"},
      // ---- statement ----
      {4000, "w", "hii"},
      {4001, "w", "h", true},
      {4002, "ww", "h", true},
      {4003, "w", "h"},
      {4004, "wl", "h"},
      {4005, "wzww", "h"},
      {4006, "wzzi", "h"},
      {4007, "ww", "h"},
      {4008, "w", "i"},
      {4009, "w", "h"},
      {4010, "w", "h"},
      {4011, "w", "h"},
  };
  // Sorting by Code is what lets FindRequest use lower_bound. An entry added anywhere in the list
  // above is still found.
  std::sort(r.begin(), r.end(), [](const TRequestDecl& A, const TRequestDecl& B) { return A.Code < B.Code; });
  return r;
}

// Maps a list letter to the form of one entry of that list. 'I' and any other letter fall through
// to kRuleEntry, so only the four list letters should be passed.
const char* EntryForm(char List) {
  switch (List) {
    case 'F':
      return kFieldEntry;
    case 'K':
      return kKeyEntry;
    case 'C':
      return kCheckEntry;
    default:
      return kRuleEntry;
  }
}

// The fewest bytes a value of Form takes on the wire: bounds a count
// before anything is allocated for it.
int64_t MinimalSize(const char* Form) {
  // Letters that carry no value here ('-', '?', digits) add nothing. A 'z' or a list letter counts
  // only its two smallest bytes. For kKeyEntry "wzz" the sum is 2+2+2 = 6, for kFieldEntry
  // "wzbzzwiww" it is 19, and for kRuleEntry "zzzzwww" it is 14.
  int64_t n = 0;
  for (const char* p = Form; *p; ++p) {
    switch (*p) {
      case 'h':
      case 'w':
      case 'z':
        n += 2;
        break;
      case 'i':
      case 'l':
      case 'a':
      case 'd':
      case 'H':
        n += 4;
        break;
      case 'q':
        n += 8;
        break;
      case 'b':
        n += 1;
        break;
      case 'F':
      case 'K':
      case 'C':
      case 'I':
        n += 2;
        break;
      default:
        break;
    }
  }
  return n;
}

// Reads the digits after the letter at P as a decimal limit and leaves P on the last digit, so the
// caller's ++p steps past them. Returns -1 when no digit follows. For "z255" the limit grows 2,
// 25, 255.
int32_t LimitAt(const char*& P) {
  int32_t limit = -1;
  while (std::isdigit(static_cast<unsigned char>(P[1]))) {
    limit = (limit < 0 ? 0 : limit * 10) + (P[1] - '0');
    ++P;
  }
  return limit;
}

// Forms and values both come from the program, so a mismatch raises std::logic_error instead of
// the wire's EZelFormatterError.
[[noreturn]] void Mismatch(const char* Form) {
  throw std::logic_error(std::string("values do not match the form ") + Form);
}

}  // namespace

// The table is built on first use. A function-local static is initialized exactly once, even when
// first called from several threads at the same time.
const std::vector<TRequestDecl>& Requests() {
  static const std::vector<TRequestDecl> requests = MakeRequests();
  return requests;
}

// lower_bound lands on the first entry whose code is not below Code. An undeclared code lands on a
// different code or past the end and gets nullptr; for example, 1005 lands on 1006.
const TRequestDecl* FindRequest(int16_t Code) {
  const std::vector<TRequestDecl>& all = Requests();
  const auto it =
      std::lower_bound(all.begin(), all.end(), Code, [](const TRequestDecl& D, int16_t C) { return D.Code < C; });
  return it != all.end() && it->Code == Code ? &*it : nullptr;
}

void WriteValues(TZelFormatter& Out, const char* Form, const TWireValues& Values) {
  // i counts the values used so far. '-', '?' and digits use none, so a reply form with limits can
  // be written too.
  size_t i = 0;
  for (const char* p = Form; *p; ++p) {
    const char f = *p;
    if (f == '-' || f == '?' || std::isdigit(static_cast<unsigned char>(f))) continue;
    // Too few values raise here, at the first letter that finds none left.
    if (i >= Values.size()) Mismatch(Form);
    const TWireValue& v = Values[i++];
    switch (f) {
      case 'h':
      case 'w':
        // 'h' and 'w' both go as Int16. The cast keeps only the low 16 bits of Int.
        Out.WriteInt16(int16_t(v.Int));
        break;
      case 'i':
        Out.WriteInt32(int32_t(v.Int));
        break;
      case 'q':
        Out.WriteInt64(v.Int);
        break;
      case 'b':
        Out.WriteByte(uint8_t(v.Int));
        break;
      case 'z':
        Out.WriteZTWideString(std::u16string_view(v.Text));
        break;
      case 'l':
        Out.WriteLPWideString(std::u16string_view(v.Text));
        break;
      case 'a':
        Out.WriteLPAnsiString(v.Bytes);
        break;
      case 'd':
        Out.WriteLPData(v.Bytes.data(), int32_t(v.Bytes.size()));
        break;
      case 'H':
        Out.WriteInt32(int32_t(v.Items.size()));
        // Each handle entry must hold exactly one value, because the nested call with form "w"
        // raises for any other count.
        for (const TWireValues& item : v.Items) WriteValues(Out, "w", item);
        break;
      case 'F':
      case 'K':
      case 'C':
      case 'I':
        // The count goes out as Int16, so a list of more than 32767 entries raises instead of
        // wrapping to a negative count.
        if (v.Items.size() > 32767) Mismatch(Form);
        Out.WriteInt16(int16_t(v.Items.size()));
        for (const TWireValues& item : v.Items) WriteValues(Out, EntryForm(f), item);
        break;
      default:
        Mismatch(Form);
    }
  }
  // Values left over after the last letter are also a mismatch.
  if (i != Values.size()) Mismatch(Form);
}

// Returns the values in letter order, so a caller indexes a reply by its value letter's position,
// with the result at 0. '-' and '?' add no value.
TWireValues ReadValues(TZelFormatter& In, const char* Form, bool StopAtCondition) {
  TWireValues values;
  for (const char* p = Form; *p; ++p) {
    const char f = *p;
    if (f == '-') continue;
    if (f == '?') {
      // The result is the first value read. With StopAtCondition, a negative result ends reading
      // here. For a reply "h?z40z1023" answering -3, only the result comes back.
      if (StopAtCondition && !values.empty() && values.front().Int < 0) break;
      continue;
    }
    TWireValue v;
    switch (f) {
      case 'h':
      case 'w':
        v.Int = In.ReadInt16();
        break;
      case 'i':
        v.Int = In.ReadInt32();
        break;
      case 'q':
        v.Int = In.ReadInt64();
        break;
      case 'b':
        v.Int = In.ReadByte();
        break;
      case 'z':
      case 'l': {
        v.Text = f == 'z' ? In.GetPWideChar() : In.ReadWideString();
        // Moves p onto the limit's last digit. A text longer than the limit is cut: 300 characters
        // read under z255 keep 255.
        const int32_t limit = LimitAt(p);
        if (limit >= 0 && v.Text.size() > size_t(limit)) v.Text.resize(size_t(limit));
        break;
      }
      case 'a':
      case 'd':
        // Both length-prefixed byte forms are read the same way, into Bytes.
        v.Bytes = In.ReadAnsiString();
        break;
      case 'H': {
        const int32_t count = In.ReadInt32();
        // Each handle takes 2 bytes, so n handles need 2n bytes left. The product is taken in 64
        // bits, and the check runs before reserve, so a huge count fails instead of allocating.
        if (count < 0 || int64_t(count) * 2 > In.Remaining()) throw EZelFormatterError();
        v.Items.reserve(size_t(count));
        for (int32_t k = 0; k < count; ++k) v.Items.push_back({TWireValue(In.ReadInt16())});
        break;
      }
      case 'F':
      case 'K':
      case 'C':
      case 'I': {
        const int16_t count = In.ReadInt16();
        const char* entry = EntryForm(f);
        // Uses the same bound with the entry's smallest size: 100 key entries need at least 600
        // bytes left in the message.
        if (count < 0 || int64_t(count) * MinimalSize(entry) > In.Remaining()) throw EZelFormatterError();
        v.Items.reserve(size_t(count));
        // Entries are read without StopAtCondition, since entry forms hold no '?'.
        for (int16_t k = 0; k < count; ++k) v.Items.push_back(ReadValues(In, entry));
        break;
      }
      default:
        Mismatch(Form);
    }
    values.push_back(std::move(v));
  }
  return values;
}

void CopyReplyText(const TWireValues& Reply, size_t Index, char16_t* Buffer, int32_t MaxLen) {
  // An Index past the reply's end leaves Buffer untouched. That happens when reading stopped at a
  // '?' or nothing was decoded.
  if (Index < Reply.size()) zelclient::CopyText(Reply[Index].Text, Buffer, MaxLen);
}

// Keeps every letter and '-' and drops '?' and digits: "hz255wz40bi" becomes "hzwzbi".
std::string PlainForm(const char* Form) {
  std::string plain;
  for (const char* p = Form; *p; ++p)
    if (*p != '?' && !std::isdigit(static_cast<unsigned char>(*p))) plain += *p;
  return plain;
}

}  // namespace zelwire
