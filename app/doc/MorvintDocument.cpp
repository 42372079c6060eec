// Builds the register's description document: reads the guide kept as
// Markdown text in the source tree, lays it out on A4 pages and writes it
// through Qt's PDF writer. The build runs it on the offscreen platform, so
// no display is needed.
//
//   morvint_document <guide.md> <output.pdf>
//
// The output appears whole or not at all: it is written to a temporary file
// beside it and renamed into place only when the document is complete.
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: morvint_document <guide.md> <output.pdf>\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QString input = QString::fromUtf8(argv[1]);
  const QString output = QString::fromUtf8(argv[2]);

  QFile guide(input);
  if (!guide.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "morvint_document: cannot read %s: %s\n", argv[1], qPrintable(guide.errorString()));
    return 1;
  }
  const QString text = QString::fromUtf8(guide.readAll());

  QTextDocument document;
  // A face with every Hungarian letter (ő, ű and their capitals).
  QFont font("Liberation Sans");
  font.setPointSizeF(11);
  document.setDefaultFont(font);
  document.setMarkdown(text);

  QSaveFile file(output);
  if (!file.open(QIODevice::WriteOnly)) {
    std::fprintf(stderr, "morvint_document: cannot write %s: %s\n", argv[2], qPrintable(file.errorString()));
    return 1;
  }
  {
    QPdfWriter writer(&file);
    writer.setTitle(QString::fromUtf8("Leírás"));
    writer.setCreator(QStringLiteral("Morvint"));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                     QPageLayout::Millimeter));
    document.print(&writer);
  }
  if (!file.commit()) {
    std::fprintf(stderr, "morvint_document: cannot write %s: %s\n", argv[2], qPrintable(file.errorString()));
    return 1;
  }
  return 0;
}
