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

// Every undeclared request whose reply is more than one Int16 result, by
// code: the server requests.
constexpr Layout kLayouts[] = {
    {3, "hl"},
    {4, "-l"},
    {10, "-l"},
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
