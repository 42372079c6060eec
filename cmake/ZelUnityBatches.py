#!/usr/bin/env python3
"""Groups a folder's units into batches that compile as one unit.

Behind a unit in its batch, the next one sees everything the first left at
namespace scope: its file-local names (anonymous namespaces, static functions
and variables, constants, types, aliases, using-declarations, macros), the
headers it included (which the next one's include guards then skip) and its
using-directives. Two definitions of one name fail the compile; worse, a
neighbour's function joins the overloads of a name a unit calls and wins
silently when it matches better, and a neighbour's using-directive makes a
name the unit's headers use ambiguous or brings it another overload. So a
unit shares a batch only with units that it meets in none of these ways
(Units.meeting says how each is judged).

The scan reads tokens, not a grammar: where it cannot tell, it takes a name
as the unit's own, which at worst keeps apart two units that could have
shared. Names are compared without their namespaces, except between headers.

  ZelUnityBatches.py batch SIZE OUT_DIR [--apart A|B]... -- UNIT... [-- UNIT...]
      (in the source root) groups each run of units after '--' (one folder)
      into batches of at most SIZE; writes OUT_DIR/<n>.cpp for each,
      OUT_DIR/batches.txt (a line per batch) and OUT_DIR/headers.txt (the
      tree's headers the units include, which the check depends on).
  ZelUnityBatches.py check OUT_DIR STAMP REGROUP
      run by the build when a unit or header changed: fails, naming the two
      units and why, when they now meet in a batch, and touches REGROUP so
      that the next build configures again and regroups them.
  ZelUnityBatches.py names FILE
      prints what the scan found in FILE, for looking into a grouping.
"""
import json
import os
import re
import sys
import zlib

TOKEN = re.compile(r"""
    (?P<raw>R"(?P<delim>[^()\\\s]{0,16})\()            # raw string opening
  | (?P<str>(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*")
  | (?P<chr>(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)+')
  | (?P<num>\.?\d(?:[\w']|[eEpP][+-]|\.)*)
  | (?P<id>[A-Za-z_]\w*)
  | (?P<op>::|->\*?|\.\.\.|<<=?|>>=?|[-+*/%^&|<>=!]=|&&|\|\||\+\+|--|\#\#|\S)
""", re.VERBOSE)
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.DOTALL)

KEYWORDS = set("""
alignas alignof and asm auto bool break case catch char char8_t char16_t char32_t class
co_await co_return co_yield concept const consteval constexpr constinit const_cast continue
decltype default delete do double dynamic_cast else enum explicit export extern false float
for friend goto if inline int long mutable namespace new noexcept nullptr operator private
protected public register reinterpret_cast requires return short signed sizeof static
static_assert static_cast struct switch template this thread_local throw true try typedef
typeid typename union unsigned using virtual void volatile wchar_t while final override
""".split())
CLASS_KEYS = {"class", "struct", "union", "enum"}

# Qt's headers define lower-case macros that take ordinary words: a unit
# behind one that included Qt loses a variable named slots.
QT = "<Qt>"
QT_MACROS = {"slots", "signals", "emit", "foreach", "forever"}
QT_SETS = {"local": set(), "free": set(), "aliases": {}, "macros": set(QT_MACROS), "functions": set(),
           "mentions": set(), "bare": set(), "calls": set(), "directives": set(),
           "declared": {"": set(QT_MACROS)}, "callable": {"": set(QT_MACROS)},
           "all_declared": set(QT_MACROS), "all_callable": set(QT_MACROS)}


def tokenize(text):
    """Tokens of a source with comments and literals dropped, plus the
    names #defined in it. Directive lines add their identifiers (a macro's
    body is code at every use) but take no part in declarations."""
    # Line splices first, so a directive is one line.
    text = text.replace("\\\n", " ")
    tokens, macros, includes = [], [], []
    pos, n = 0, len(text)
    line_start = True
    while pos < n:
        c = text[pos]
        if c == "\n":
            line_start = True
            pos += 1
            continue
        if c in " \t\r\f\v":
            pos += 1
            continue
        if c == "/" and text.startswith(("//", "/*"), pos):
            m = COMMENT.match(text, pos)
            if m is None:  # an unclosed comment ends the file
                break
            pos = m.end()
            continue
        if c == "#" and line_start:
            end = text.find("\n", pos)
            end = n if end < 0 else end
            line = COMMENT.sub(" ", text[pos:end])
            m = re.match(r"#\s*(\w+)\s*(\w*)", line)
            if m and m.group(1) == "define" and m.group(2):
                macros.append(m.group(2))
            inc = re.match(r'#\s*include\s*"([^"]+)"', line)
            if inc:
                includes.append(inc.group(1))
            elif re.match(r"#\s*include\s*<Q", line):
                includes.append("<Qt>")
            if not (m and m.group(1) in ("include", "pragma")):
                tokens.extend(("pp", t) for t in re.findall(r"[A-Za-z_]\w*", line))
            pos = end
            continue
        line_start = False
        m = TOKEN.match(text, pos)
        if m.group("raw") is not None:
            close = text.find(")" + m.group("delim") + '"', m.end())
            pos = n if close < 0 else close + len(m.group("delim")) + 2
            tokens.append(("lit", '""'))
            continue
        pos = m.end()
        if m.group("str") is not None or m.group("chr") is not None or m.group("num") is not None:
            tokens.append(("lit", m.group(0)))
        elif m.group("id") is not None:
            tokens.append(("id", m.group(0)))
        else:
            tokens.append(("op", m.group(0)))
    return tokens, macros, includes


class Scan:
    """File-local names, namespace-scope using-directives and the names a
    unit mentions where a namespace-scope name could be found."""

    def __init__(self, text):
        toks, macros, self.includes = tokenize(text)
        self.macros = set(macros)
        self.local = set(macros)      # file-local names
        self.free = set()             # free functions and variables of external linkage
        self.declared = {}            # namespace -> every name declared at its scope
        self.callable = {}            # namespace -> of them, functions, variables and macros
        self.functions = set()        # the functions among the names
        self.directives = set()       # "namespace|nominated namespace"
        self.aliases = {}             # alias or using-declaration -> what it names
        self.mentions = set()         # names a namespace-scope name could answer
        self.bare = set()             # of them, those not qualified
        self.calls = set()            # of those, ones called: name( or name<
        self.declared[""] = set(macros)
        self.callable[""] = set(macros)
        for i, (kind, tok) in enumerate(toks):
            if kind in ("id", "pp") and tok not in KEYWORDS:
                before = toks[i - 1][1] if i > 0 else ""
                # After . or -> a name is a member's: no namespace's name can be meant.
                if before not in (".", "->"):
                    self.mentions.add(tok)
                    if before != "::":
                        self.bare.add(tok)
                        after = toks[i + 1][1] if i + 1 < len(toks) else ""
                        if after in ("(", "<", "{"):
                            self.calls.add(tok)
        self.t = [tok for kind, tok in toks if kind != "pp"]
        self.scopes = []  # "anon", "ns:<name>" or "extern"
        self.i = 0
        while self.i < len(self.t):
            self.declaration()

    # -- token helpers --------------------------------------------------
    def peek(self, k=0):
        j = self.i + k
        return self.t[j] if j < len(self.t) else ""

    def skip_group(self):
        """At an opening bracket: moves past its matching close."""
        pairs = {"(": ")", "[": "]", "{": "}"}
        stack = []
        while self.i < len(self.t):
            tok = self.t[self.i]
            self.i += 1
            if tok in pairs:
                stack.append(pairs[tok])
            elif stack and tok == stack[-1]:
                stack.pop()
                if not stack:
                    return

    def skip_angles(self):
        """At a '<' that opens template arguments or parameters."""
        depth = 0
        while self.i < len(self.t):
            tok = self.t[self.i]
            if tok in ("(", "[", "{"):
                self.skip_group()
                continue
            self.i += 1
            if tok == "<":
                depth += 1
            elif tok == ">":
                depth -= 1
            elif tok == ">>":
                depth -= 2
            elif tok in (";", "}"):  # not template brackets after all
                self.i -= 1
                return
            if depth <= 0:
                return

    def skip_to_semicolon(self):
        while self.i < len(self.t) and self.t[self.i] != ";":
            if self.t[self.i] in ("(", "[", "{"):
                self.skip_group()
            else:
                self.i += 1
        self.i += 1

    def in_anon(self):
        return "anon" in self.scopes

    def path(self):
        return "::".join(s[3:] for s in self.scopes if s.startswith("ns:"))

    def add(self, name, local=True, callable=False):
        """Notes a name declared at the current namespace scope; a local one
        is also file-local."""
        if not name or name in KEYWORDS or not re.match(r"[A-Za-z_]\w*$", name):
            return
        self.declared.setdefault(self.path(), set()).add(name)
        if callable:
            self.callable.setdefault(self.path(), set()).add(name)
        if local:
            self.local.add(name)

    # -- declarations at namespace scope --------------------------------
    def declaration(self):
        tok = self.peek()
        if tok == "}":
            if self.scopes:
                self.scopes.pop()
            self.i += 1
            return
        if tok == ";":
            self.i += 1
            return
        if tok == "inline" and self.peek(1) == "namespace":
            self.i += 1
            tok = "namespace"
        if tok == "namespace":
            self.i += 1
            names = []
            while self.peek() not in ("{", "=", ";", ""):
                if self.peek() != "::":
                    names.append(self.peek())
                self.i += 1
            if self.peek() == "=":  # a namespace alias
                self.alias(names[-1] if names else "", self.i + 1)
                return
            self.i += 1
            if not names:
                self.scopes.append("anon")
            else:
                # a::b { ... } closes with one brace
                self.scopes.append("ns:" + "::".join(n for n in names if n != "inline"))
            return
        if tok == "extern" and self.peek(1) == '""' or (tok == "extern" and self.peek(1).startswith('"')):
            if self.peek(2) == "{":
                self.scopes.append("extern")
                self.i += 3
                return
        if tok == "using":
            self.using()
            return
        if tok == "template":
            self.i += 1
            if self.peek() == "<":
                self.skip_angles()
        # A macro used at namespace scope (a test, a registration): its
        # arguments declare nothing here; a body after it is skipped.
        tok = self.peek()
        if re.match(r"[A-Z_][A-Z0-9_]*$", tok) and self.peek(1) == "(" or tok == "static_assert":
            self.i += 1
            self.skip_group()
            if self.peek() == "{":
                self.skip_group()
            elif self.peek() == ";":
                self.i += 1
            return
        self.generic()

    def using(self):
        self.i += 1
        if self.peek() == "namespace":
            self.i += 1
            name = []
            while self.peek() not in (";", ""):
                name.append(self.peek())
                self.i += 1
            self.i += 1
            self.directives.add(self.path() + "|" + "".join(name).lstrip(":"))
            return
        first = self.peek()
        if self.peek(1) == "=":
            self.alias(first, self.i + 2)
            return
        # A using-declaration names its last part; one that names a class
        # member cannot stand at namespace scope, so it names a namespace's.
        start, last = self.i, ""
        while self.peek() not in (";", ""):
            if re.match(r"[A-Za-z_]\w*$", self.peek()) and self.peek() not in ("typename", "operator"):
                last = self.peek()
            self.i += 1
        self.aliases[last] = " ".join(self.t[start:self.i])
        self.add(last)
        self.i += 1

    def alias(self, name, start):
        """At an alias's name: two units may both declare it alike."""
        self.i = start
        self.skip_to_semicolon()
        self.aliases[name] = " ".join(self.t[start:self.i - 1])
        self.add(name)

    def generic(self):
        is_static = is_const = is_extern = is_typedef = False
        class_key = None
        class_name = None
        scoped_enum = False
        last_id = ""          # last unqualified identifier seen before the name's end
        qualified = False     # that identifier followed a '::'
        started = False
        while self.i < len(self.t):
            tok = self.t[self.i]
            if tok == "[" and self.peek(1) == "[":  # an attribute
                self.skip_group()
                continue
            if tok in ("static", "thread_local"):
                is_static = True
            elif tok in ("const", "constexpr", "constinit"):
                is_const = True
            elif tok == "extern":
                is_extern = True
            elif tok == "typedef":
                is_typedef = True
            elif tok in CLASS_KEYS and class_key is None and not started:
                class_key = tok
                if tok == "enum" and self.peek(1) in ("class", "struct"):
                    scoped_enum = True
                    self.i += 1
                # the class's name: the identifier before its body or base list
                j = self.i + 1
                while j < len(self.t) and self.t[j] not in ("{", ":", ";", "<"):
                    if self.t[j] == "[":
                        break
                    j += 1
                k = j - 1
                while k > self.i and self.t[k] in ("final",):
                    k -= 1
                if k > self.i and re.match(r"[A-Za-z_]\w*$", self.t[k]):
                    class_name = self.t[k]
                    qualified = self.t[k - 1] == "::"
            elif tok == "<" and (last_id or self.t[self.i - 1] == ">"):
                self.skip_angles()
                continue
            elif tok == "operator":
                # operator<<, operator(), operator new: its symbol is its name
                j = self.i + 1
                while j < len(self.t) and self.t[j] != "(":
                    j += 1
                if self.t[j:j + 2] == ["(", ")"] and j == self.i + 1:
                    j += 2
                last_id = "operator" + "".join(self.t[self.i + 1:j])
                qualified = self.t[self.i - 1] == "::"
                self.i = j
                continue
            elif tok == "(":
                name, qual = last_id, qualified
                if self.peek(1) in ("*", "&", "^"):  # a pointer to function
                    j = self.i + 1
                    while j < len(self.t) and self.t[j] in ("*", "&", "^", "const"):
                        j += 1
                    name, qual = (self.t[j] if j < len(self.t) else ""), False
                self.skip_group()
                self.finish_function(name, qual, is_static, is_const, is_extern, is_typedef)
                return
            elif tok == "=":
                self.record(last_id, qualified, is_static, is_const, is_extern, is_typedef, False)
                self.skip_to_semicolon()
                return
            elif tok == "{":
                if class_key:
                    if class_name and not qualified:
                        self.record(class_name, False, True, False, False, False, True)
                    if class_key == "enum" and not scoped_enum:
                        self.enumerators()
                    else:
                        self.skip_group()
                    # declarators after the body: struct {...} a, b;
                    while self.peek() not in (";", ""):
                        if re.match(r"[A-Za-z_]\w*$", self.peek()):
                            self.record(self.peek(), False, is_static, is_const, is_extern, is_typedef, False)
                        if self.peek() in ("(", "[", "{"):
                            self.skip_group()
                        else:
                            self.i += 1
                    self.i += 1
                    return
                self.record(last_id, qualified, is_static, is_const, is_extern, is_typedef, False)
                self.skip_group()
                self.skip_to_semicolon()
                return
            elif tok == ";" or tok == "}":
                if class_key and class_name and not qualified:
                    # a class declared, not defined: file-local only in an
                    # anonymous namespace
                    if self.in_anon():
                        self.add(class_name)
                else:
                    self.record(last_id, qualified, is_static, is_const, is_extern, is_typedef, False)
                if tok == ";":
                    self.i += 1
                return
            elif tok == "[":
                self.skip_group()
                continue
            elif tok == ",":
                # int a, b; declares both
                self.record(last_id, qualified, is_static, is_const, is_extern, is_typedef, False)
            if re.match(r"[A-Za-z_]\w*$", tok) and tok not in KEYWORDS:
                last_id = tok
                # after X:: or X::~ it names a member
                qualified = self.i > 0 and self.t[self.i - 1] in ("::", "~")
            elif tok == "::":
                pass
            started = started or (tok not in KEYWORDS and tok not in ("::", "*", "&", "&&"))
            self.i += 1

    def enumerators(self):
        self.i += 1  # the body's brace
        expect = True
        while self.i < len(self.t) and self.t[self.i] != "}":
            tok = self.t[self.i]
            if expect and re.match(r"[A-Za-z_]\w*$", tok):
                self.add(tok)
                expect = False
            if tok == ",":
                expect = True
            if tok in ("(", "[", "{"):
                self.skip_group()
            else:
                self.i += 1
        self.i += 1

    def finish_function(self, name, qual, is_static, is_const, is_extern, is_typedef):
        """After a declarator's parameter list: a body, an initializer or ';'."""
        body = False
        while self.i < len(self.t):
            tok = self.t[self.i]
            if tok == ";":
                self.i += 1
                break
            if tok == "=":
                self.skip_to_semicolon()
                break
            if tok == "{":
                body = True
                self.skip_group()
                break
            if tok == ":" :
                # a constructor's initializers: a brace after ')' or '}' opens the body
                self.i += 1
                while self.i < len(self.t):
                    tok = self.t[self.i]
                    if tok == "{" and self.t[self.i - 1] in (")", "}"):
                        break
                    if tok in ("(", "{", "["):
                        self.skip_group()
                    else:
                        self.i += 1
                continue
            if tok in ("(", "["):
                self.skip_group()
                continue
            self.i += 1
        if qual:
            return
        if is_const and not body and not is_extern:
            self.add(name, callable=True)  # const T x(args); is a constant's definition
            return
        if not is_typedef:
            self.functions.add(name)
        if self.in_anon() or is_static or is_typedef:
            self.add(name, callable=not is_typedef)
        elif body:
            # A free function no header declares is a helper all the same:
            # a neighbour's overload of it would be chosen silently.
            self.add(name, local=False, callable=True)
            self.free.add(name)
        else:
            self.add(name, local=False, callable=True)

    def record(self, name, qual, is_static, is_const, is_extern, is_typedef, is_class):
        if qual or not name:
            return
        if self.in_anon() or is_static or is_typedef or (is_const and not is_extern):
            self.add(name, callable=not (is_typedef or is_class))
        elif is_extern:
            self.add(name, local=False, callable=True)
        else:
            # A variable of external linkage: shared through a header, or
            # a clash either way.
            self.add(name, local=False, callable=True)
            self.free.add(name)


def scan_file(path, cache):
    """The scan of a source or header, from the cache while it is unchanged."""
    st = os.stat(path)
    key = "%s:%d:%d" % (path, st.st_mtime_ns, st.st_size)
    hit = cache.get(key)
    if hit is None:
        with open(path, encoding="utf-8", errors="replace") as f:
            s = Scan(f.read())
        here = os.path.dirname(path)
        includes = []
        for inc in s.includes:
            if inc == "<Qt>":
                includes.append(inc)
                continue
            for cand in (os.path.normpath(os.path.join(here, inc)), os.path.normpath(inc)):
                if os.path.isfile(cand):
                    includes.append(cand)
                    break
        hit = {"local": sorted(s.local), "free": sorted(s.free), "macros": sorted(s.macros),
               "functions": sorted(s.functions),
               "declared": {k: sorted(v) for k, v in s.declared.items()},
               "callable": {k: sorted(v) for k, v in s.callable.items()},
               "directives": sorted(s.directives), "aliases": s.aliases, "mentions": sorted(s.mentions),
               "bare": sorted(s.bare), "calls": sorted(s.calls), "includes": includes}
        cache[key] = hit
    return hit


class Units:
    """The scans of a target's units and of the tree's headers they include."""

    def __init__(self, units, cache):
        self.cache = cache
        self.scans = {}
        self.closure = {}
        self.info = {}
        self.cached = {}
        self.apart = set()
        for u in units:
            self.prepare(u)

    def scan(self, path):
        if path not in self.scans:
            self.scans[path] = scan_file(path, self.cache)
        return self.scans[path]

    def headers(self, unit):
        """Every header of the tree the unit includes, directly or not."""
        if unit not in self.closure:
            seen, todo = set(), list(self.scan(unit)["includes"])
            while todo:
                h = todo.pop()
                if h not in seen:
                    seen.add(h)
                    if h != QT:
                        todo.extend(self.scan(h)["includes"])
            self.closure[unit] = frozenset(seen)
        return self.closure[unit]

    def sets(self, path):
        """A file's scan as sets, made once."""
        if path == QT:
            return QT_SETS
        if path not in self.info:
            s = self.scan(path)
            self.info[path] = {
                "local": set(s["local"]), "free": set(s["free"]), "aliases": s["aliases"],
                "macros": set(s["macros"]), "functions": set(s["functions"]),
                "mentions": set(s["mentions"]), "bare": set(s["bare"]), "calls": set(s["calls"]),
                "directives": set(s["directives"]),
                "declared": {k: set(v) for k, v in s["declared"].items()},
                "callable": {k: set(v) for k, v in s["callable"].items()},
                "all_declared": set().union(*s["declared"].values()) if s["declared"] else set(),
                "all_callable": set().union(*s["callable"].values()) if s["callable"] else set()}
        return self.info[path]

    def prepare(self, unit):
        u = self.sets(unit)
        header_names = set()
        for h in self.headers(unit):
            if h.endswith((".h", ".hpp")):
                header_names |= self.sets(h)["all_declared"]
            else:
                # An included data file has no include guard: its names
                # are the unit's own, defined again by any other includer.
                u["local"] |= self.sets(h)["local"]
                u["mentions"] |= self.sets(h)["mentions"]
        # Its own names: file-local ones, and free helpers no header of its declares.
        u["own"] = u["local"] | (u["free"] - header_names)

    def ns_names(self, unit, ns, key="declared"):
        """Names of namespace ns in a unit and all the headers it includes."""
        k = (unit, ns, key)
        if k not in self.cached:
            out = set(self.sets(unit)[key].get(ns, ()))
            for h in self.headers(unit):
                out |= self.sets(h)[key].get(ns, set())
            self.cached[k] = out
        return self.cached[k]

    def namespaces_of(self, unit):
        """For each name the unit and its headers declare, the namespaces."""
        k = (unit, "namespaces")
        if k not in self.cached:
            out = {}
            for f in [unit] + sorted(self.headers(unit)):
                for ns, names in self.sets(f)["declared"].items():
                    for n in names:
                        out.setdefault(n, set()).add(ns)
            self.cached[k] = out
        return self.cached[k]

    def meeting(self, a, b):
        """Why unit a may not come before unit b in one batch, or None.
        Behind a, b reads its own text and the headers a did not include
        already (include guards skip the others)."""
        if (a, b) in self.apart or (b, a) in self.apart:
            return "they are listed apart"
        ia, ib = self.info[a], self.info[b]
        ha, hb = self.headers(a), self.headers(b)
        new_a = [self.sets(h) for h in sorted(ha - hb)]
        new_b = [self.sets(h) for h in sorted(hb - ha)]

        def reaching(names, key):
            """Of names, those b or a header only b includes has in key."""
            found = names & ib[key]
            for h in new_b:
                found |= names & h[key]
            return found

        def differ(names):  # the same alias declared alike in both names one thing
            return {n for n in names if ia["aliases"].get(n, a) != ib["aliases"].get(n, b)}

        # Both define one name: the compile fails.
        clash = differ(ia["own"] & ib["own"])
        if clash:
            return "both define " + ", ".join(sorted(clash)[:4])
        # A macro of a's replaces the name anywhere in b; a function of a's
        # joins the overloads of a name b calls; any other name of a's makes
        # one b names ambiguous.
        a_functions = (ia["own"] & ia["functions"]) - ia["macros"]
        clash = differ(reaching(ia["macros"], "mentions") | reaching(a_functions, "calls")
                       | reaching(ia["own"] - a_functions - ia["macros"], "bare"))
        if clash:
            return "b names a's own " + ", ".join(sorted(clash)[:4])
        # Headers only a includes: their names meet one b keeps to itself or
        # one a header only b includes declares in the same namespace, and
        # their functions join the overloads of one b calls there.
        clash = set()
        for h in new_a:
            clash |= reaching(h["macros"], "mentions")
            clash |= h["all_declared"] & ib["own"]
            for ns, names in h["declared"].items():
                for g in new_b:
                    clash |= names & g["declared"].get(ns, set())
            for ns, names in h["callable"].items():
                clash |= reaching(names, "calls") & self.ns_names(b, ns, "callable")
            # A name b finds in one namespace its lookups reach (the global
            # one, or one a using-directive names) becomes ambiguous beside
            # the same name in another.
            theirs = self.namespaces_of(b)
            reached = {""} | {d.split("|", 1)[1] for d in ia["directives"] | ib["directives"]}
            for ns, names in h["declared"].items():
                if ns in reached:
                    clash |= {n for n in reaching(names, "bare") if (theirs.get(n, set()) & reached) - {ns}}
        if clash:
            return "a's headers declare " + ", ".join(sorted(clash)[:4])
        # A using-directive of a's brings a namespace's names to lookups in
        # the headers b includes first, and in b itself unless b has it too
        # (b's own comes after its includes): a name found elsewhere too
        # becomes ambiguous or gains an overload.
        for d in ia["directives"]:
            ns = d.split("|", 1)[1]
            names = self.ns_names(a, ns) | self.ns_names(b, ns)
            reached = set()
            for h in new_b:
                reached |= names & h["bare"]
            if d not in ib["directives"]:
                reached |= names & ib["bare"]
            if not reached:
                continue
            visible = ia["own"] | ib["own"] | self.ns_names(a, "") | self.ns_names(b, "")
            for d2 in ia["directives"] | ib["directives"]:
                if d2 != d:
                    other = d2.split("|", 1)[1]
                    visible |= self.ns_names(a, other) | self.ns_names(b, other)
            clash = reached & visible
            if clash:
                return "a uses namespace %s, whose %s b finds elsewhere too" % (ns, ", ".join(sorted(clash)[:4]))
        return None

    def group(self, units, size):
        """Batches of at most size units, none meeting another of its batch.
        The units that meet the most others are placed first (they have the
        fewest batches to choose from), each in the first batch it fits;
        a batch includes its units in name order."""
        units = sorted(units)
        meets = {u: set() for u in units}
        for i, a in enumerate(units):
            for b in units[i + 1:]:
                if self.meeting(a, b):
                    meets[a].add(b)
                    meets[b].add(a)
        batches = []
        for unit in sorted(units, key=lambda u: (-len(meets[u]), u)):
            for batch in batches:
                if len(batch) < size and not (meets[unit] & set(batch)):
                    batch.append(unit)
                    break
            else:
                batches.append([unit])
        batches = [sorted(b) for b in batches]
        return sorted(batches)


def script_version():
    """Scans cached by another version of this script are not reused."""
    with open(os.path.abspath(__file__), "rb") as f:
        return "%08x" % zlib.crc32(f.read())


def load_cache(path):
    try:
        with open(path) as f:
            data = json.load(f)
        return data["scans"] if data.get("version") == script_version() else {}
    except (OSError, ValueError, KeyError, AttributeError):
        return {}


def save_cache(path, cache):
    """Keeps the newest scan of each file that still exists; several
    targets share the cache, and a lost race only costs a scan again."""
    newest = {}
    for k in cache:
        p, m, z = k.rsplit(":", 2)
        if os.path.exists(p) and (p not in newest or int(m) > int(newest[p].rsplit(":", 2)[1])):
            newest[p] = k
    keep = {k: cache[k] for k in newest.values()}
    tmp = "%s.%d" % (path, os.getpid())
    with open(tmp, "w") as f:
        json.dump({"version": script_version(), "scans": keep}, f)
    os.replace(tmp, path)


def write_if_changed(path, content):
    """Unchanged bytes keep their time, so a configure rebuilds nothing."""
    try:
        with open(path) as f:
            if f.read() == content:
                return
    except OSError:
        pass
    with open(path, "w") as f:
        f.write(content)


def cache_path(out_dir):
    return os.path.join(os.path.dirname(os.path.abspath(out_dir)), "scan-cache.json")


def load(out_dir, units, apart):
    cache = load_cache(cache_path(out_dir))
    scans = Units(units, cache)
    scans.apart = {tuple(p.split("|")) for p in apart}
    save_cache(cache_path(out_dir), cache)
    return scans


def cmd_batch(size, out_dir, args):
    """args: '--apart A|B' pairs, then groups of units, each after '--'."""
    apart, groups = [], []
    it = iter(args)
    for arg in it:
        if arg == "--apart":
            apart.append(next(it))
        elif arg == "--":
            groups.append([])
        else:
            groups[-1].append(arg)
    os.makedirs(out_dir, exist_ok=True)
    scans = load(out_dir, [u for g in groups for u in g], apart)
    batches = [b for g in groups for b in scans.group(g, size)]
    written = []
    for n, batch in enumerate(batches):
        content = "// Generated by the build: units of one folder compiled as one.\n"
        content += "".join('#include "%s"\n' % u for u in batch)
        name = "%d.cpp" % n
        write_if_changed(os.path.join(out_dir, name), content)
        written.append(name)
    # A batch left from a folder that had more units would stay behind unused.
    for old in os.listdir(out_dir):
        if old.endswith(".cpp") and old not in written:
            os.remove(os.path.join(out_dir, old))
    write_if_changed(os.path.join(out_dir, "batches.txt"),
                     "".join("apart %s\n" % p for p in apart) + "".join(" ".join(b) + "\n" for b in batches))
    # Qt's headers stand as one name, not a file the build could depend on.
    headers = sorted({h for g in groups for u in g for h in scans.headers(u)} - {QT})
    write_if_changed(os.path.join(out_dir, "headers.txt"), "".join(h + "\n" for h in headers))


def newer_than_all(stamp, paths):
    """Whether stamp is newer than every one of paths (a missing one is not)."""
    try:
        t = os.stat(stamp).st_mtime_ns
        return all(os.stat(p).st_mtime_ns <= t for p in paths)
    except OSError:
        return False


def cmd_check(out_dir, stamp, regroup):
    apart, batches = [], []
    with open(os.path.join(out_dir, "batches.txt")) as f:
        for line in f:
            if line.startswith("apart "):
                apart.append(line.split()[1])
            elif line.strip():
                batches.append(line.split())
    # Configure touches the stamp after grouping; a fresh build tree still
    # runs every check (ninja has no record of them), and those judge what
    # configure has just judged.
    with open(os.path.join(out_dir, "headers.txt")) as f:
        headers = [h for h in f.read().splitlines() if h]
    if newer_than_all(stamp, [u for b in batches for u in b] + headers + [os.path.abspath(__file__)]):
        return
    scans = load(out_dir, [u for b in batches for u in b], apart)
    for batch in batches:
        for i, a in enumerate(batch):
            for b in batch[i + 1:]:
                why = scans.meeting(a, b)
                if why:
                    # The next build configures again, and regroups.
                    os.utime(regroup)
                    sys.exit("%s and %s share a batch, but %s: build again to regroup them" % (a, b, why))
    with open(stamp, "w"):
        pass


def main(argv):
    if len(argv) >= 4 and argv[1] == "batch":
        cmd_batch(int(argv[2]), argv[3], argv[4:])
    elif len(argv) == 5 and argv[1] == "check":
        cmd_check(argv[2], argv[3], argv[4])
    elif len(argv) == 3 and argv[1] == "names":
        s = scan_file(argv[2], {})
        print(json.dumps({k: v for k, v in s.items() if k not in ("mentions", "bare")}, indent=1))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
