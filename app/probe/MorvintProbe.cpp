// The register's start-up as a process of its own, for the tests that need
// real processes (a seeder killed, two programs started at once) and for
// the start-up benchmark.
//
//   morvint_probe seed    prepares the data directory as the program does
//                         and prints "seeded 0|1"
//   morvint_probe start   runs the program's start (engines, application,
//                         style, title, forms), shows the main window, and
//                         once its first paint is done prints "seeded 0|1",
//                         the three tables' record counts (-1 for a closed
//                         one) and "painted", then ends
//
// The data directory comes from XDG_DATA_HOME as in the program. Output is
// flushed line by line, so a parent can time the "painted" line.
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>

#include "app/DataDirectory.h"
#include "app/DataModule10.h"
#include "app/Form1.h"
#include "app/RegisterProgram.h"
#include "app/TableSeeder.h"

namespace {

int Count(TZelTable* table) { return table->Active() ? table->RecordCount() : -1; }

// Reports once the main window has painted itself for the first time.
class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      // After the paint event has been handled: the picture is on screen.
      QTimer::singleShot(0, [] {
        std::printf("seeded %d\n", DataModule10->Seeded() ? 1 : 0);
        std::printf("counts %d %d %d\n", Count(DataModule10->tbl_03), Count(DataModule10->tbl_08),
                    Count(DataModule10->tbl_0308));
        std::printf("painted\n");
        std::fflush(stdout);
        Application()->Terminate();
      });
    }
    return false;
  }

 private:
  bool seen_ = false;
};

int Seed() {
  morvint::EngineScope engines;
  try {
    morvint::DataDirectory directory(morvint::DataDirectory::Locate());
    bool seeded = directory.Prepare([](const std::string& Staging) { morvint::SeedTables(Staging); });
    std::printf("seeded %d\n", seeded ? 1 : 0);
    return 0;
  } catch (const std::exception& e) {
    std::printf("failed %s\n", e.what());
    return 2;
  }
}

int Start(int argc, char** argv) {
  morvint::EngineScope engines;
  TApplication app(argc, argv);
  morvint::StartRegister(app);
  FirstPaint watcher;
  Form1->Widget()->installEventFilter(&watcher);
  app.Run();
  Form1->Widget()->removeEventFilter(&watcher);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc >= 2 && std::strcmp(argv[1], "seed") == 0) return Seed();
  if (argc >= 2 && std::strcmp(argv[1], "start") == 0) return Start(argc, argv);
  std::fprintf(stderr, "usage: morvint_probe seed|start\n");
  return 1;
}
