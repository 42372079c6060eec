// The register's filter windows on their real lists: the time from a click
// on "Beállít" to the refreshed record counts of the table's maintenance
// and search windows. No peer does this work; the aim is one frame (16 ms).
//
// The register is started offscreen over a data home whose directory holds
// the seeded tables, as a first start leaves them; the three filter windows
// and their table windows are shown (not modally, so that the benchmark
// drives them). Each apply types its rows into the window, lets the memo be
// built as the focus leaving a row builds it, chooses "Bekapcsolva" or
// "Kikapcsolva", and then is timed:
// - apply_ms: the click: the filter switched off, the text set, switched
//   on, and both count labels set from the table's RecordCount;
// - shown_ms: the click and the repaint of both table windows, which shows
//   the new counts and the grid's new rows.
// The median, the 99th percentile and the worst are given over every pass
// but the first, whose worst is given apart; the thread's own time (cpu_ms)
// beside the wall clock, which on a loaded machine also counts waiting for a
// processor.
// The conditions of each table: an exact code (one row), a code prefix with
// the trailing joker, a name range, two rows joined by "Or" and by "And",
// and the filter switched off again (the full count). Each apply's count is
// checked against the table's own count of the same filter.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>


#include "app/DataModule10.h"
#include "app/FilterForm.h"
#include "app/Form1.h"
#include "app/Form11.h"
#include "app/Form14.h"
#include "app/Form16.h"
#include "app/Form17.h"
#include "app/Form2.h"
#include "app/Form20.h"
#include "app/Form21.h"
#include "app/Form5.h"
#include "app/Form6.h"
#include "app/RegisterProgram.h"
#include "benchmarks/BenchRegisterWindows.h"
#include "engine/client/ZelCallInterface.h"
#include "platform/gui/GuiApplication.h"
#include "platform/os/OsString.h"

namespace {

void StartOnce() {
  static const bool started = [] {
    ZelClientStartup();
    bench::StartRegisterOnce("bench_register_filter");
    for (TCustomForm* form : std::initializer_list<TCustomForm*>{Form2, Form5, Form11, Form14, Form17, Form20})
      form->Show();
    QApplication::processEvents();
    return true;
  }();
  (void)started;
}

struct Rows {
  TFilterRow Row1, Row2;
  bool On;
};

struct Window {
  TFilterForm* Filter;
  TTableForm* Maintenance;
  TTableForm* Search;
};

// The applies of one window, read from its table's first rows.
std::vector<Rows> Applies(const Window& W) {
  TZelTable* table = W.Filter->Table();
  const std::vector<TFilterField>& fields = W.Filter->Design().Fields;
  table->First();
  const String code = table->FieldByName(fields[0].Column).AsString();
  const String name = table->FieldByName(fields[1].Column).AsString();
  const String prefix = code.substr(0, 1) + u"*";
  const String code2 = fields[0].Item, name2 = fields[1].Item;
  const TFilterRow none{};
  return {
      {{code2, u"=", code, u""}, none, true},
      {{code2, u"=", prefix, u""}, none, true},
      {{name2, u">", u"M", u""}, none, true},
      {{code2, u"=", prefix, u"Or"}, {name2, u"=", name, u""}, true},
      {{code2, u">=", code, u"And"}, {name2, u"<", u"K", u""}, true},
      {{code2, u"=", code, u""}, none, false},
  };
}

void Type(TFilterForm* Form, const Rows& R) {
  auto combo = [](TComboBox* Box, const String& Text) {
    Box->Combo()->setEditText(QString::fromStdU16String(Text));
  };
  combo(Form->ComboBox1, R.Row1.Field);
  combo(Form->ComboBox2, R.Row1.Operator);
  Form->Edit1->LineEdit()->setText(QString::fromStdU16String(R.Row1.Value));
  combo(Form->ComboBox3, R.Row1.Connector);
  combo(Form->ComboBox4, R.Row2.Field);
  combo(Form->ComboBox5, R.Row2.Operator);
  Form->Edit2->LineEdit()->setText(QString::fromStdU16String(R.Row2.Value));
  combo(Form->ComboBox6, R.Row2.Connector);
  // What the focus leaving a row control does.
  Form->ComboBox1Enter(nullptr);
  (R.On ? Form->RadioButton1 : Form->RadioButton2)->SetChecked(true);
}

void BM_ApplyWindow(benchmark::State& State) {
  StartOnce();
  const std::vector<Window> windows = {
      {Form6, Form2, Form5}, {Form16, Form11, Form14}, {Form21, Form17, Form20}};
  std::vector<std::vector<Rows>> applies;
  for (const Window& w : windows) {
    w.Filter->Show();
    applies.push_back(Applies(w));
  }
  QApplication::processEvents();
  std::vector<double> apply, shown, cpu;
  double firstPassWorst = 0;
  bool firstPass = true;
  for (auto _ : State) {
    for (size_t i = 0; i < windows.size(); ++i) {
      const Window& w = windows[i];
      for (const Rows& r : applies[i]) {
        State.PauseTiming();
        Type(w.Filter, r);
        QApplication::processEvents();
        State.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = bench::ThreadCpuMs();
        w.Filter->BitBtn2->Button()->click();
        const auto clicked = std::chrono::steady_clock::now();
        w.Maintenance->Widget()->repaint();
        w.Search->Widget()->repaint();
        const auto painted = std::chrono::steady_clock::now();
        cpu.push_back(bench::ThreadCpuMs() - cpuStart);
        if (std::getenv("ZEL_BENCH_SLOW_APPLIES") && cpu.back() > 16)
          std::fprintf(stderr, "slow apply %.1f ms own: %s\n", cpu.back(),
                       os::StringToUtf8(w.Filter->Table()->FilterW()).c_str());
        apply.push_back(std::chrono::duration<double, std::milli>(clicked - start).count());
        shown.push_back(std::chrono::duration<double, std::milli>(painted - start).count());
        if (firstPass) firstPassWorst = std::max(firstPassWorst, shown.back());
        State.PauseTiming();
        // The counts are the table's own count of the filter it now holds.
        const String count = os::IntToStr(w.Filter->Table()->RecordCount());
        if (w.Maintenance->Label2->Caption() != count || w.Search->Label2->Caption() != count ||
            w.Filter->Table()->Filtered() != r.On) {
          State.SkipWithError("the counts do not follow the apply");
          return;
        }
        State.ResumeTiming();
      }
    }
    // The first pass pays for what the process does once (pages read into
    // the cache, the windows' first layouts); it is counted apart.
    if (firstPass) {
      firstPass = false;
      apply.clear();
      shown.clear();
      cpu.clear();
    }
  }
  if (apply.empty()) return;
  State.counters["first_pass_worst_ms"] = firstPassWorst;
  auto put = [&State](const char* Name, std::vector<double>& Times) {
    std::sort(Times.begin(), Times.end());
    State.counters[std::string(Name) + "_median_ms"] = Times[Times.size() / 2];
    State.counters[std::string(Name) + "_p99_ms"] = Times[Times.size() * 99 / 100];
    State.counters[std::string(Name) + "_worst_ms"] = Times.back();
  };
  put("apply", apply);
  put("shown", shown);
  // On a loaded machine the wall clock also counts waiting for a
  // processor; the thread's own time is what the apply cost.
  put("cpu", cpu);
  State.counters["applies"] = double(apply.size());
  State.SetItemsProcessed(int64_t(apply.size()));
}

int Register() {
  benchmark::RegisterBenchmark("Filter/ApplyWindow", BM_ApplyWindow)->Unit(benchmark::kMillisecond)->Iterations(20);
  return 0;
}
const int kRegistered = Register();

}  // namespace

int main(int argc, char** argv) {
  if (!bench::RunBenchmarks(argc, argv)) return 1;
  bench::RegisterApplication().reset();
  ZelClientShutdown();
  return 0;
}
