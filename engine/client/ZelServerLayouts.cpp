// The reply layouts of the requests a remote session sends, so that the
// server answers every request in the form its client reads, also before it
// carries the request itself. Declared requests bring their own.
#include <algorithm>
#include <iterator>

#include <string>
#include <vector>

#include "engine/client/ZelNPipeComm.h"
#include "engine/client/ZelRemRequests.h"
#include "engine/client/ZelServer.h"

namespace zelserver {

namespace {

struct Layout {
  int16_t Code;
  const char* Values;
};

// Every request whose reply is more than one Int16 result, by code.
constexpr Layout kLayouts[] = {
    {3, "hl"},
    {4, "-l"},
    {10, "-l"},
    {1006, "il"},
    {1009, "hwl"},
    {1010, "hl"},
    {1026, "hd"},
    {1027, "hl"},
    {1030, "ha"},
    {1050, "ha"},
    {1055, "hzzizzi"},
    {2000, "hl"},
    {2001, "hzz"},
    {2006, "hd"},
    {2009, "hl"},
    {2010, "hl"},
    {2011, "hl"},
    {2015, "hzwzbi"},
    {2019, "hll"},
    {2022, "hd"},
    {2025, "i"},
    {2026, "hz"},
    {2027, "hd"},
    {2030, "hl"},
    {3009, "iw"},
    {3010, "hl"},
    {3015, "i"},
    {3019, "i"},
    {3020, "i"},
    {3021, "i"},
    {3022, "i"},
    {3023, "i"},
    {3024, "i"},
    {3025, "hwzbzzwiww"},
    {3038, "i"},
    {3041, "i"},
    {3042, "i"},
    {3043, "i"},
    {3045, "hz"},
    {3046, "hll"},
    {3051, "i"},
    {3053, "hl"},
    {3054, "i"},
    {3056, "i"},
    {3057, "i"},
    {3058, "iw"},
    {3059, "ib"},
    {3060, "hid"},
    {3064, "hl"},
    {3071, "i"},
    {3072, "i"},
    {3086, "hd"},
    {3110, "i"},
    {3111, "i"},
    {3116, "hl"},
    {3500, "iw"},
    {4000, "hii"},
    {4008, "i"},
};

}  // namespace

const char* ReplyLayout(int16_t Code) {
  // A declared request's own layout first.
  if (const zelwire::TRequestDecl* decl = zelwire::FindRequest(Code)) {
    static const std::vector<std::string> plain = [] {
      std::vector<std::string> all;
      for (const zelwire::TRequestDecl& d : zelwire::Requests()) all.push_back(zelwire::PlainForm(d.Reply));
      return all;
    }();
    return plain[size_t(decl - zelwire::Requests().data())].c_str();
  }
  const auto it = std::lower_bound(std::begin(kLayouts), std::end(kLayouts), Code,
                                   [](const Layout& L, int16_t C) { return L.Code < C; });
  return it != std::end(kLayouts) && it->Code == Code ? it->Values : "h";
}

void WriteEmptyReply(TZelFormatter& Out, int16_t Code, int32_t Result) {
  const char* layout = ReplyLayout(Code);
  if (*layout == 'h') Out.WriteInt16(int16_t(Result));
  if (*layout == 'i') Out.WriteInt32(Result);
  for (const char* p = layout + 1; *p; ++p) {
    switch (*p) {
      case 'w': Out.WriteInt16(0); break;
      case 'i': Out.WriteInt32(0); break;
      case 'q': Out.WriteInt64(0); break;
      case 'b': Out.WriteByte(0); break;
      case 'z': Out.WriteZTWideString(std::u16string_view()); break;
      default: Out.WriteInt32(0); break;  // an empty LP string or data
    }
  }
}

}  // namespace zelserver
