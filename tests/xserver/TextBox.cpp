// A toolkit text box for the wedge tests: a window titled as its first argument says, with a
// multi-line text field that has the focus; every change of its text is written whole to
// the file its second argument names.

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  QPlainTextEdit edit;
  edit.setWindowTitle(QString::fromLocal8Bit(argv[1]));
  const QString file = QString::fromLocal8Bit(argv[2]);
  QObject::connect(&edit, &QPlainTextEdit::textChanged, [&] {
    QFile out(file);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.write(edit.toPlainText().toUtf8());
  });
  edit.resize(400, 300);
  edit.show();
  return QApplication::exec();
}
