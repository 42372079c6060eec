// Compiling an expression text into the evaluator's queue.
//
// Three operator levels split a text at its leftmost operator that stands
// outside strings, bracketed names and parentheses: the relational level
// (one comparison per parenthesis level, binding loosest), the additive
// level ("+", "-", "or") and the multiplicative level ("*", "/", "and").
// The operator goes into the queue first, then its left part, then its
// right part, compiled again at the same level, so a level groups to the
// right; the sign exchange ("-" swaps the "+" and "-" of its right part,
// "/" its "*" and "/") makes chains give the left-to-right result. What no
// operator splits is a factor: a literal, a parenthesised text, a sign, the
// keyword "not", a name or call, or a bracketed name.
//
// Parts are index ranges of the text, so splitting copies nothing. An
// exchange is not made in the text: the right part is compiled with a flag
// that reads its operators of the exchanged pair the other way round. That
// is the same thing, since only the level's own scan ever meets those
// characters (the left parts and factors hold none of them outside
// parentheses, strings and names, signs aside, which stay), and it keeps a
// chain of exchanges from costing the square of its length. Every
// recursive step counts against kBxMaxCompileDepth.
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/DataText.h"
#include "platform/data/Fields.h"
#include "platform/os/OsFormat.h"
#include "report/engine/BxExpr.h"

using bx::msg::kErrorInExpression;

namespace {

struct TooComplex {};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }
bool IsOperatorChar(char16_t c) {
  return c == u'+' || c == u'-' || c == u'*' || c == u'/' || c == u'<' || c == u'>' || c == u'=';
}

}  // namespace

namespace bx {

// One compilation. The evaluator's virtual CompileFunction and CompileField
// reach it through the evaluator while Prepare runs.
class ExpressionCompiler {
 public:
  ExpressionCompiler(TBxEvaluator& evaluator, TBxFiFo& fifo) : ev_(evaluator), fifo_(fifo) {}

  // Compiles a whole text; a text too long or too deep becomes one error.
  void Run(const String& text) {
    try {
      if (text.size() > size_t(kBxMaxExpressionLength)) throw TooComplex{};
      Part whole = NewText(text.empty() ? String(u"' '") : text);
      Relational(whole, whole);
    } catch (const TooComplex&) {
      fifo_.Clear();
      fifo_.Put(std::make_unique<TBxEvElementError>(bx::msg::kTooComplex));
      maxTree_ = 0;
    }
  }

  int TreeDepth() const { return maxTree_; }

  void Put(std::unique_ptr<TBxEvElement> element) { fifo_.Put(std::move(element)); }

  // The arguments of a call: cut at each separator outside strings and
  // parentheses, each compiled at the relational level.
  void Arguments(const String& argumentText) {
    if (argumentText.empty()) return;
    Part args;
    if (pendingArgsSet_ && pendingArgs_.Length() == argumentText.size() &&
        texts_[pendingArgs_.text].text.compare(pendingArgs_.b, pendingArgs_.Length(), argumentText) == 0) {
      args = pendingArgs_;
    } else {
      args = NewText(argumentText);
    }
    pendingArgsSet_ = false;
    const char16_t separator = ArgSeparator();
    bool inString = false;
    int depth = 0;
    size_t start = args.b;
    // The last character is never a separator.
    const char16_t* text = texts_[args.text].text.data();
    for (size_t i = args.b; i + 1 < args.e; ++i) {
      const char16_t c = text[i];
      if (c == u'\'') {
        inString = !inString;
      } else if (!inString) {
        if (c == u'(') {
          ++depth;
        } else if (c == u')') {
          --depth;
        } else if (c == separator && depth == 0) {
          Relational(Sub(args, start, i), args);
          start = i + 1;
        }
      }
    }
    Relational(Sub(args, start, args.e), args);
  }

  // The operator or function just put has its operands compiled inside.
  struct TreeLevel {
    ExpressionCompiler& c;
    explicit TreeLevel(ExpressionCompiler& compiler) : c(compiler) {
      if (++c.tree_ > c.maxTree_) c.maxTree_ = c.tree_;
    }
    ~TreeLevel() { --c.tree_; }
  };

 private:
  // A part of one of the texts: the characters [b, e).
  struct Part {
    size_t text = 0;
    size_t b = 0, e = 0;
    size_t Length() const { return e - b; }
  };

  struct Step {
    ExpressionCompiler& c;
    explicit Step(ExpressionCompiler& compiler) : c(compiler) {
      if (++c.depth_ > kBxMaxCompileDepth) throw TooComplex{};
    }
    ~Step() { --c.depth_; }
  };

  // A text and, for each opening parenthesis met outside strings and names,
  // the index of its closing partner (the text's length when it has none).
  // A "(" the text's walk met inside a string or name has kNoParenthesis:
  // a part that starts there (an argument cut inside a bracketed name) is
  // scanned plainly.
  static constexpr size_t kNoParenthesis = SIZE_MAX;
  struct Source {
    String text;
    std::vector<size_t> partner;
  };

  Part NewText(const String& text) {
    Source t{text, std::vector<size_t>(text.size(), kNoParenthesis)};
    std::vector<size_t> open;
    bool inString = false, inName = false;
    const char16_t* chars = t.text.data();
    size_t* partner = t.partner.data();
    for (size_t i = 0, n = t.text.size(); i < n; ++i) {
      const char16_t c = chars[i];
      if (inName) {
        inName = c != u']';
      } else if (c == u'\'') {
        inString = !inString;
      } else if (inString) {
      } else if (c == u'[') {
        inName = true;
      } else if (c == u'(') {
        open.push_back(i);
      } else if (c == u')' && !open.empty()) {
        partner[open.back()] = i;
        open.pop_back();
      }
    }
    for (size_t unmatched : open) partner[unmatched] = t.text.size();
    texts_.push_back(std::move(t));
    return Part{texts_.size() - 1, 0, text.size()};
  }
  static Part Sub(const Part& p, size_t b, size_t e) { return Part{p.text, b, e}; }
  char16_t At(const Part& p, size_t i) const { return texts_[p.text].text[i]; }
  String Text(const Part& p) const { return texts_[p.text].text.substr(p.b, p.Length()); }

  // Blanks (U+0020 only) off both ends.
  Part Trimmed(Part p) const {
    while (p.b < p.e && At(p, p.b) == u' ') ++p.b;
    while (p.e > p.b && At(p, p.e - 1) == u' ') --p.e;
    return p;
  }

  bool LowerMatch(const Part& p, size_t i, std::u16string_view word) const {
    if (i + word.size() > p.e) return false;
    for (size_t k = 0; k < word.size(); ++k)
      if (Lower(At(p, i + k)) != word[k]) return false;
    return true;
  }

  // A "+" or "-" first in its part (blanks aside) or right after another
  // operator is a sign, not an operator.
  bool IsSign(const Part& p, size_t i) const {
    size_t j = i;
    while (j > p.b && At(p, j - 1) == u' ') --j;
    if (j == p.b) return true;
    if (IsOperatorChar(At(p, j - 1))) return true;
    for (std::u16string_view word : {std::u16string_view(u"or"), std::u16string_view(u"and"),
                                     std::u16string_view(u"not")}) {
      if (j - p.b < word.size()) continue;
      size_t w = j - word.size();
      if (LowerMatch(p, w, word) && (w == p.b || At(p, w - 1) == u' ')) return true;
    }
    return false;
  }

  // The scan shared by the three levels: walks the part from its first
  // character, tracking strings, bracketed names and parentheses, and asks
  // `match` at each position from the second to the last but one that
  // stands at depth 0 outside strings and names. `match` answers the
  // operator's length (0 for none) and its code.
  //
  // A parenthesis is jumped over to its partner: from an opening one met
  // outside strings and names the scan goes through exactly the states the
  // text's own walk went through, so nothing in between stands at depth 0,
  // and a part nested many levels deep costs its own length, not the whole
  // text's, at each level.
  template <class Match>
  bool Scan(const Part& p, Match match, size_t& at, size_t& length, TBxEvOperator& op) const {
    // Raw pointers: this loop runs over long texts and must stay cheap in
    // unoptimised builds too.
    const char16_t* text = texts_[p.text].text.data();
    const size_t* partner = texts_[p.text].partner.data();
    bool inString = false, inName = false;
    int depth = 0;
    for (size_t i = p.b; i < p.e; ++i) {
      const char16_t c = text[i];
      if (inName) {
        if (c == u']') inName = false;
        continue;
      }
      if (c == u'\'') {
        inString = !inString;
        continue;
      }
      if (inString) continue;
      switch (c) {
        case u'[':
          inName = true;
          break;
        case u'(':
          if (depth >= 0 && partner[i] != kNoParenthesis) {
            // Depth stays above 0 up to the partner, or to the end.
            if (partner[i] >= p.e) return false;
            i = partner[i];
          } else {
            ++depth;
          }
          break;
        case u')':
          --depth;
          break;
        case u'<': case u'>': case u'=': case u'+': case u'-': case u'*': case u'/': case u' ':
          if (depth == 0 && i > p.b && i + 1 < p.e) {
            length = match(i, op);
            if (length) {
              at = i;
              return true;
            }
          }
          break;
        default:
          break;
      }
    }
    return false;
  }

  void Relational(const Part& p, const Part& holder) {
    Step step(*this);
    size_t at = 0, length = 0;
    TBxEvOperator op = opEqual;
    auto match = [&](size_t i, TBxEvOperator& o) -> size_t {
      char16_t c = At(p, i), n = i + 1 < p.e ? At(p, i + 1) : 0;
      if (c == u'<') {
        if (n == u'>') return o = opUnequal, 2;
        if (n == u'=') return o = opLessOrEqual, 2;
        return o = opLess, 1;
      }
      if (c == u'=') return o = opEqual, 1;
      if (c == u'>') {
        if (n == u'=') return o = opGreaterOrEqual, 2;
        return o = opGreater, 1;
      }
      return 0;
    };
    if (!Scan(p, match, at, length, op)) return Additive(p, holder, false);
    Put(std::make_unique<TBxEvElementOperator>(op));
    TreeLevel level(*this);
    Additive(Sub(p, p.b, at), p, false);
    Additive(Sub(p, at + length, p.e), p, false);
  }

  // The additive and the multiplicative level differ only in their
  // operators and in what their parts are compiled at next.
  struct LevelRule {
    char16_t plain, inverse;           // "+" "-", or "*" "/"
    TBxEvOperator plainOp, inverseOp;  // the inverse one exchanges its right part
    std::u16string_view word;          // "or ", "and "
    TBxEvOperator wordOp;
    bool signs;                        // a "+" or "-" may be a sign
    bool additive;
  };
  static constexpr LevelRule kAdditive{u'+', u'-', opPlus, opMinus, u"or ", opOr, true, true};
  static constexpr LevelRule kMultiplicative{u'*', u'/', opMul, opDiv, u"and ", opAnd, false, false};

  // `exchanged`: the part is the right part of an odd number of
  // subtractions (divisions), so its "+" reads as "-" and its "-" as "+"
  // ("*" as "/" and "/" as "*").
  void Additive(const Part& p, const Part& holder, bool exchanged) { Level(kAdditive, p, holder, exchanged); }
  void Multiplicative(const Part& p, const Part& holder, bool exchanged) {
    Level(kMultiplicative, p, holder, exchanged);
  }

  void Level(const LevelRule& rule, const Part& p, const Part& holder, bool exchanged) {
    Step step(*this);
    size_t at = 0, length = 0;
    TBxEvOperator op = rule.plainOp;
    auto match = [&](size_t i, TBxEvOperator& o) -> size_t {
      char16_t c = At(p, i);
      if ((c == rule.plain || c == rule.inverse) && !(rule.signs && IsSign(p, i)))
        return o = (c == rule.plain) != exchanged ? rule.plainOp : rule.inverseOp, 1;
      if (c == u' ' && LowerMatch(p, i + 1, rule.word)) return o = rule.wordOp, rule.word.size();
      return 0;
    };
    auto next = [&](const Part& part, const Part& partHolder) {
      if (rule.additive) return Multiplicative(part, partHolder, false);
      Factor(part, partHolder);
    };
    if (!Scan(p, match, at, length, op)) return next(p, holder);
    Put(std::make_unique<TBxEvElementOperator>(op));
    TreeLevel level(*this);
    // "A or B": the left part keeps the blank, the right part starts after "or".
    next(op == rule.wordOp ? Sub(p, p.b, at + 1) : Sub(p, p.b, at), p);
    Level(rule, Sub(p, at + length, p.e), p, op == rule.inverseOp ? !exchanged : exchanged);
  }

  void Error(String message) { Put(std::make_unique<TBxEvElementError>(std::move(message))); }

  // A factor holds no operator of the two other levels: the scans of the
  // part it came from found none in it (its own first and last characters
  // aside, and with more of its signs counted as signs). So what follows
  // "not" or a sign, which the rules send back to the additive level,
  // would pass both levels unsplit and is compiled as a factor at once;
  // scanning it again at every sign of a long run of them would cost the
  // square of the run.
  void Factor(const Part& part, const Part& holder) {
    Step step(*this);
    Part p = Trimmed(part);
    if (p.Length() == 0) {
      String written = Text(Trimmed(holder));
      return Error(os::Format(kErrorInExpression, written));
    }
    const size_t n = p.Length();
    if (n > 3 && LowerMatch(p, p.b, u"not") && (At(p, p.b + 3) == u' ' || At(p, p.b + 3) == u'(')) {
      Put(std::make_unique<TBxEvElementNot>());
      TreeLevel level(*this);
      return Factor(Sub(p, p.b + 3, p.e), p);
    }
    const char16_t first = At(p, p.b), last = At(p, p.e - 1);
    switch (first) {
      case u'\'':
        if (n < 2 || last != u'\'') return Error(os::Format(bx::msg::kMissing, u"'"));
        return Put(std::make_unique<TBxEvElementString>(TBxEvResult::Str(Text(Sub(p, p.b + 1, p.e - 1)))));
      case u'(':
        if (n < 2 || last != u')') return Error(os::Format(bx::msg::kMissing, u")"));
        return Relational(Sub(p, p.b + 1, p.e - 1), p);
      case u'+':
        return Factor(Sub(p, p.b + 1, p.e), p);
      case u'-':
        return Negative(p);
      case u'[':
        if (n < 2 || last != u']') return Error(os::Format(bx::msg::kMissing, u"]"));
        return ev_.CompileField(Text(Sub(p, p.b + 1, p.e - 1)));
      default:
        break;
    }
    if (IsDigit(first)) return Number(Text(p));
    if (IsLetter(first)) return NameOrCall(p);
    Error(os::Format(kErrorInExpression, Text(p)));
  }

  // A leading minus is zero minus the operand: the text "0-" and the rest,
  // at the additive level, whose first operator is that minus.
  void Negative(const Part& p) {
    Part rest = Sub(p, p.b + 1, p.e);
    if (rest.Length() == 0) return Error(os::Format(bx::msg::kIllegalNumeric, u"0-"));
    Put(std::make_unique<TBxEvElementOperator>(opMinus));
    TreeLevel level(*this);
    Put(std::make_unique<TBxEvElementConstant>(TBxEvResult::Int(0)));
    Factor(rest, p);
  }

  void Number(const String& literal) {
    size_t i = 0;
    while (i < literal.size() && IsDigit(literal[i])) ++i;
    bool plainInteger = true;
    for (; i < literal.size(); ++i) {
      char16_t c = literal[i];
      if (IsDigit(c)) continue;
      if (c == u'+' || c == u'-' || c == u'.' || c == u'E' || c == u'e') {
        plainInteger = false;
        continue;
      }
      return Error(os::Format(bx::msg::kIllegalNumeric, literal));
    }
    int64_t whole = 0;
    if (plainInteger && os::TryStrToInt(literal, whole) && whole >= INT32_MIN && whole <= INT32_MAX)
      return Put(std::make_unique<TBxEvElementConstant>(TBxEvResult::Int(int32_t(whole))));
    const TFormatSettings& settings = fifo_.Settings();
    String text = literal;
    if (settings.DecimalSeparator != u'.')
      for (char16_t& c : text)
        if (c == u'.') c = settings.DecimalSeparator;
    double value = 0;
    if (!TryStrToFloat(text, value, settings)) return Error(os::Format(bx::msg::kIllegalNumeric, literal));
    Put(std::make_unique<TBxEvElementConstant>(TBxEvResult::Double(value)));
  }

  void NameOrCall(const Part& p) {
    size_t open = p.b;
    while (open < p.e && At(p, open) != u'(') ++open;
    if (open == p.e) return ev_.CompileFunction(Text(p), String());
    if (At(p, p.e - 1) != u')') return ev_.CompileFunction(String(), String());
    // The arguments are a part of this text: Arguments takes them from here
    // when the evaluator hands the same text back, instead of copying them
    // into a text of their own at every level of nested calls.
    Part args = Sub(p, open + 1, p.e - 1);
    String argumentText = Text(args);
    pendingArgs_ = args;
    pendingArgsSet_ = true;
    ev_.CompileFunction(Text(Sub(p, p.b, open)), argumentText);
    pendingArgsSet_ = false;
  }

  TBxEvaluator& ev_;
  TBxFiFo& fifo_;
  std::deque<Source> texts_;
  Part pendingArgs_;
  bool pendingArgsSet_ = false;
  int depth_ = 0;
  int tree_ = 0;
  int maxTree_ = 0;
};

}  // namespace bx

void TBxEvaluator::Prepare(const String& expression) {
  if (FPrepared) UnPrepare();
  if (TBxEvEnvironment* global = GlobalEnvironment()) global->Prepare();
  FiFo = std::make_unique<TBxFiFo>(DefaultFormatSettings());
  bx::ExpressionCompiler compiler(*this, *FiFo);
  FCompiler = &compiler;
  compiler.Run(expression);
  FCompiler = nullptr;
  FTreeDepth = compiler.TreeDepth();
  FPrepared = true;
}

void TBxEvaluator::CompileFunction(const String& name, const String& argumentText) {
  if (!FCompiler) return;
  String upper = data::UpperCase(name);
  TBxFunctionLibrary* library = FunctionLibrary();
  if (library && library->IndexOf(upper) >= 0) {
    FCompiler->Put(library->GetFunction(upper));
    bx::ExpressionCompiler::TreeLevel level(*FCompiler);
    FCompiler->Arguments(argumentText);
    FCompiler->Put(std::make_unique<TBxEvElementArgumentEnd>());
    return;
  }
  if (!argumentText.empty()) {
    FCompiler->Put(std::make_unique<TBxEvElementError>(os::Format(bx::msg::kUnknownFunction, upper)));
    return;
  }
  CompileField(upper);
}

void TBxEvaluator::CompileField(const String& name) {
  if (!FCompiler) return;
  if (FDataSets) {
    size_t dot = name.find(u'.');
    String setPart = dot == String::npos ? String() : data::UpperCase(name.substr(0, dot));
    String fieldPart = data::UpperCase(dot == String::npos ? name : name.substr(dot + 1));
    TField* field = nullptr;
    for (TDataSet* dataSet : *FDataSets) {
      if (!dataSet) continue;
      if (dot == String::npos) {
        field = dataSet->FindField(fieldPart);
        if (field) break;
      } else if (data::UpperCase(dataSet->Name()) == setPart) {
        field = dataSet->FindField(fieldPart);
        break;
      }
    }
    if (field) {
      FCompiler->Put(std::make_unique<TBxEvElementDataField>(field));
      return;
    }
  }
  std::unique_ptr<TBxEvElement> element;
  if (FEnvironment) element = FEnvironment->Element(name);
  if (!element || dynamic_cast<TBxEvElementError*>(element.get())) {
    TBxEvEnvironment* global = GlobalEnvironment();
    if (global && global != FEnvironment) element = global->Element(name);
  }
  if (!element) element = std::make_unique<TBxEvElementError>(os::Format(bx::msg::kUnknownFunction, name));
  FCompiler->Put(std::move(element));
}
