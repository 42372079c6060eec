#!/usr/bin/env python3
"""The batch grouping: which units may share a batch, and the build's check.

Each case is a small tree of its own (written to a temporary folder): the
two units a and b, a before b in the batch, and the headers they include.
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import ZelUnityBatches as Z  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ZelUnityBatches.py")


class Tree:
    def __init__(self, files):
        self.tmp = tempfile.TemporaryDirectory()  # removed with the tree
        self.root = self.tmp.name
        for path, text in files.items():
            self.write(path, text)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
        # A second write within the clock's grain must still look changed.
        st = os.stat(full)
        os.utime(full, ns=(st.st_atime_ns, st.st_mtime_ns + 1000))

    def meeting(self, a="a.cpp", b="b.cpp"):
        here = os.getcwd()
        os.chdir(self.root)
        try:
            return Z.Units([a, b], {}).meeting(a, b)
        finally:
            os.chdir(here)


# name, files, meets: whether a may not precede b in one batch.
PAIRS = [
    # The overload a neighbour brings: b calls its header's Scale(double)
    # with an int, and a's file-local Scale(int) would win.
    ("a helper overloads a function b calls",
     {"a.cpp": "static int Scale(int v) { return v; }\n",
      "s.h": "double Scale(double v);\n",
      "b.cpp": '#include "s.h"\nint f() { return int(Scale(2)); }\n'}, True),
    ("both define one helper",
     {"a.cpp": "namespace {\nint Twice(int v) { return 2 * v; }\n}\n",
      "b.cpp": "namespace {\nint Twice(int v) { return v + v; }\n}\n"}, True),
    ("a file-local class b names",
     {"a.cpp": "namespace {\nstruct Row { int id; };\n}\n",
      "b.cpp": "namespace zz { struct Row {}; }\nusing namespace zz;\nRow r;\n"}, True),
    ("an unscoped enumerator of a's",
     {"a.cpp": "namespace {\nenum Side { kLeft, kRight };\n}\n",
      "b.cpp": "int kRight = 3;\n"}, True),
    ("a free helper no header declares",
     {"a.cpp": "int Half(int v) { return v / 2; }\n",
      "b.cpp": "long Half(long v) { return v / 2; }\nlong g() { return Half(4L); }\n"}, True),
    ("a constant at namespace scope",
     {"a.cpp": "namespace zel { constexpr int kRows = 4; }\n",
      "b.cpp": "namespace zel { int n = kRows; }\n"}, True),
    ("a template helper in an anonymous namespace",
     {"a.cpp": "namespace {\ntemplate <typename T>\nT Clamp(T v) { return v; }\n}\n",
      "b.cpp": "int Clamp(int v);\nint h() { return Clamp(3); }\n"}, True),
    ("a macro of a's replaces b's name",
     {"a.cpp": "#define COUNT 3\nint x = COUNT;\n",
      "b.cpp": "int f(int COUNT) { return COUNT; }\n"}, True),
    ("a using-declaration b's call would find",
     {"a.cpp": "namespace ex { void Dump(int); }\nusing ex::Dump;\n",
      "b.cpp": "void Dump(double);\nvoid k() { Dump(1); }\n"}, True),
    # a's using-directive comes before b's headers, which name the global
    # Kind; b has the same directive, but only after its includes.
    ("a using-directive before b's headers",
     {"k.h": "class Kind;\nbool IsWide(const Kind* k);\n",
      "ds.h": '#include "k.h"\nnamespace ds { enum Kind { kOne }; }\n',
      "a.cpp": '#include "ds.h"\nusing namespace ds;\n',
      "kk.h": "class Kind { };\nbool IsNarrow(const Kind* k);\n",
      "b.cpp": '#include "kk.h"\n#include "ds.h"\nusing namespace ds;\n'}, True),
    ("two headers declare one name differently",
     {"f1.h": "enum : int { fmRead = 0 };\n", "f2.h": "constexpr unsigned short fmRead = 0;\n",
      "a.cpp": '#include "f1.h"\n', "b.cpp": '#include "f2.h"\nint m = fmRead;\n'}, True),
    # b takes Kind from ds through its directive; a's header brings a
    # global Kind beside it.
    ("a header of a's beside a name b finds through a directive",
     {"k.h": "class Kind { };\n",
      "ds.h": "namespace ds { enum Kind { kOne }; }\n",
      "a.cpp": '#include "k.h"\n',
      "b.cpp": '#include "ds.h"\nusing namespace ds;\nKind k = kOne;\n'}, True),
    ("Qt's word macros behind a unit that included Qt",
     {"a.cpp": "#include <QObject>\n",
      "b.cpp": "#include <vector>\nstd::vector<int> slots;\n"}, True),
    ("a data file without an include guard",
     {"d.inc": "const unsigned char kBytes[] = {1, 2};\n",
      "a.cpp": '#include "d.inc"\n', "b.cpp": '#include "d.inc"\n'}, True),
    # Units that may share.
    ("helpers of different names",
     {"a.cpp": "namespace {\nint Left() { return 1; }\n}\nstatic int kA = 1;\n",
      "b.cpp": "namespace {\nint Right() { return 2; }\n}\n"}, False),
    ("a member call of b's",
     {"f.h": "struct F { int Open(); };\n",
      "a.cpp": '#include "f.h"\nstatic int Open() { return 1; }\n',
      "b.cpp": '#include "f.h"\nint u(F& f) { return f.Open() + f.F::Open(); }\n'}, False),
    ("members defined out of their class",
     {"a.cpp": "struct Q { Q(); ~Q(); void Run(); };\nQ::Q() {}\nQ::~Q() {}\nvoid Q::Run() {}\n",
      "b.cpp": "struct P { P(); void Run(); };\nP::P() {}\nvoid P::Run() {}\n"}, False),
    ("one alias declared alike",
     {"c.h": "namespace fk { struct Channel {}; }\n",
      "a.cpp": '#include "c.h"\nusing fk::Channel;\nChannel c1;\n',
      "b.cpp": '#include "c.h"\nusing fk::Channel;\nChannel c2;\n'}, False),
    ("a test macro at namespace scope declares nothing",
     {"a.cpp": "TEST(Suite, Case) { int Local = 1; (void)Local; }\n",
      "b.cpp": "int Local = 2;\nTEST(Other, Case) {}\n"}, False),
    ("a free function its header declares",
     {"w.h": "namespace w { int Width(); }\n",
      "a.cpp": '#include "w.h"\nnamespace w { int Width() { return 1; } }\n',
      "b.cpp": '#include "w.h"\nint q = w::Width();\n'}, False),
    ("names in comments and strings",
     {"a.cpp": "// Hidden() was here\nstatic const char* kText = \"Hidden()\";\n",
      "b.cpp": "/* kText */ const char* s = R\"x(kText)x\";\nint Hidden();\n"}, False),
]


class Pairs(unittest.TestCase):
    def test_pairs(self):
        for name, files, meets in PAIRS:
            with self.subTest(name):
                tree = Tree(files)
                self.addCleanup(tree.tmp.cleanup)
                why = tree.meeting()
                self.assertEqual(why is not None, meets, why)


class Grouping(unittest.TestCase):
    def test_no_batch_holds_units_that_meet(self):
        files = {"u%d.cpp" % i: "namespace {\nint Helper%d() { return %d; }\n}\n" % (i % 3, i) for i in range(9)}
        tree = Tree(files)
        self.addCleanup(tree.tmp.cleanup)
        here = os.getcwd()
        os.chdir(tree.root)
        try:
            units = sorted(files)
            batches = Z.Units(units, {}).group(units, 4)
        finally:
            os.chdir(here)
        self.assertEqual(sorted(u for b in batches for u in b), units)
        for batch in batches:
            self.assertLessEqual(len(batch), 4)
            self.assertEqual(batch, sorted(batch))
            self.assertEqual(len({int(u[1:-4]) % 3 for u in batch}), len(batch), batch)


class BuildCheck(unittest.TestCase):
    """The build runs the check after an edit: it fails while two units of
    one batch meet, and asks for a regrouping."""

    def run_script(self, tree, *args):
        return subprocess.run([sys.executable, SCRIPT] + list(args), cwd=tree.root,
                              capture_output=True, text=True)

    def test_an_edit_that_makes_two_units_meet_fails_the_check(self):
        tree = Tree({"a.cpp": "namespace {\nint Left() { return 1; }\n}\n",
                     "b.cpp": "int Right() { return 2; }\n"})
        self.addCleanup(tree.tmp.cleanup)
        out = os.path.join(tree.root, "out", "t")
        done = self.run_script(tree, "batch", "8", out, "--", "a.cpp", "b.cpp")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(out, "0.cpp")) as f:
            self.assertEqual(f.read().splitlines()[1:], ['#include "a.cpp"', '#include "b.cpp"'])
        regroup = os.path.join(out, "regroup")
        open(regroup, "w").close()
        os.utime(regroup, ns=(0, 0))
        stamp = os.path.join(out, "checked")
        self.assertEqual(self.run_script(tree, "check", out, stamp, regroup).returncode, 0)
        self.assertTrue(os.path.exists(stamp))
        self.assertEqual(os.stat(regroup).st_mtime_ns, 0)

        tree.write("b.cpp", "int Right() { return Left(); }\n")
        os.remove(stamp)
        failed = self.run_script(tree, "check", out, stamp, regroup)
        self.assertNotEqual(failed.returncode, 0)
        self.assertIn("a.cpp and b.cpp", failed.stderr)
        self.assertFalse(os.path.exists(stamp))
        self.assertNotEqual(os.stat(regroup).st_mtime_ns, 0)

        # The regrouping keeps them apart.
        self.assertEqual(self.run_script(tree, "batch", "8", out, "--", "a.cpp", "b.cpp").returncode, 0)
        self.assertEqual(sorted(os.listdir(out)).count("1.cpp"), 1)
        self.assertEqual(self.run_script(tree, "check", out, stamp, regroup).returncode, 0)

    def test_a_clean_build_trusts_the_grouping_configure_just_made(self):
        # A fresh build tree runs every check once (ninja has no record of
        # the stamps); one whose stamp is newer than every unit and header
        # must not scan the tree again.
        tree = Tree({"h.h": "int Width();\n", "a.cpp": '#include "h.h"\n', "b.cpp": "int Right();\n"})
        self.addCleanup(tree.tmp.cleanup)
        out = os.path.join(tree.root, "out", "t")
        self.assertEqual(self.run_script(tree, "batch", "8", out, "--", "a.cpp", "b.cpp").returncode, 0)
        cache = os.path.join(tree.root, "out", "scan-cache.json")
        os.remove(cache)
        stamp, regroup = os.path.join(out, "checked"), os.path.join(out, "regroup")
        open(stamp, "w").close()
        open(regroup, "w").close()
        self.assertEqual(self.run_script(tree, "check", out, stamp, regroup).returncode, 0)
        self.assertFalse(os.path.exists(cache))
        # An edited header is read again.
        tree.write("h.h", "int Width();\nint Height();\n")
        st = os.stat(stamp)
        os.utime(os.path.join(tree.root, "h.h"), ns=(st.st_atime_ns, st.st_mtime_ns + 10**9))
        self.assertEqual(self.run_script(tree, "check", out, stamp, regroup).returncode, 0)
        self.assertTrue(os.path.exists(cache))

    def test_the_headers_the_check_depends_on_are_files(self):
        # The build makes each listed header a dependency of the check: a
        # name that is not a file stops the build before it starts.
        tree = Tree({"h.h": "int Width();\n",
                     "a.cpp": '#include <QObject>\n#include "h.h"\n',
                     "b.cpp": "int Right() { return 2; }\n"})
        self.addCleanup(tree.tmp.cleanup)
        out = os.path.join(tree.root, "out", "t")
        done = self.run_script(tree, "batch", "8", out, "--", "a.cpp", "b.cpp")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(out, "headers.txt")) as f:
            self.assertEqual(f.read().splitlines(), ["h.h"])


if __name__ == "__main__":
    unittest.main()
