// trvRecordingHost: the recording control inside a plain window, for checks by hand and for the
// headless demo while the main window does not host the recording commands yet.
#include <QApplication>

#include "RecordingHostWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  trv::TRecordingHostWindow window;
  window.setGeometry(0, 0, 1000, 700);
  window.show();
  return app.exec();
}
