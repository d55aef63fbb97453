// Program entry of trvRecorder.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel window(QStringLiteral("trvRecorder"));
  window.setWindowTitle(QStringLiteral("Mirevo V" TRV_VERSION_TEXT));
  window.resize(800, 600);
  window.show();
  return app.exec();
}
