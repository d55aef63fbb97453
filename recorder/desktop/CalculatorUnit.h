#pragma once
// The teaching-aid panel's calculator: the first desktop calculator found on the PATH, started
// by us and kept above other windows. Its windows are found by the process id we started, never
// by a title that another program's window could carry too.
#include <QObject>
#include <QString>
#include <QStringList>

namespace trv::desktop {

// The calculator program to start, or empty when none is installed.
QString CalculatorProgram();

class TCalculatorLauncher : public QObject {
  Q_OBJECT
 public:
  explicit TCalculatorLauncher(QObject* parent = nullptr) : QObject(parent) {}
  // Starts the calculator; once its window is on the screen (within a few seconds) it is made
  // to stay on top. False when it cannot be started.
  bool Start(const QString& program = CalculatorProgram(), const QStringList& args = {});
  qint64 LastPid() const { return pid_; }

 signals:
  // The started calculator's window now stays on top.
  void keptOnTop(qint64 pid, quint32 window);

 private:
  qint64 pid_ = 0;
};

}  // namespace trv::desktop
