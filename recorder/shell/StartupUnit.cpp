/*
 * Prepares the program's start: one running copy, translated toolkit dialogs, the plug-in folder
 * and a splash window. The lock lasts only as long as its SingleInstanceLock object, so main keeps
 * that object alive until the event loop ends. The splash needs no outside driver, as its own
 * timer advances the angle that paintEvent draws.
 */
#include "StartupUnit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QTranslator>

#include "Paths.h"

namespace trv::shell {

SingleInstanceLock::SingleInstanceLock(const QString& executableName)
    : path_(QString::fromStdString(platform::InstanceLockPath(executableName.toStdString()))) {}

// The folder is made first because a lock file cannot be created in a missing one. A zero timeout
// answers at once instead of waiting for the holder. Only LockFailedError means another holder;
// other errors, such as missing permission, give Unavailable.
SingleInstanceLock::Result SingleInstanceLock::TryAcquire() {
  QDir().mkpath(QFileInfo(path_).absolutePath());
  lock_ = std::make_unique<QLockFile>(path_);
  // Only a dead holder makes the lock stale, never its age: a lesson can run for hours.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) return Result::Acquired;
  if (lock_->error() == QLockFile::LockFailedError) return Result::HeldByOther;
  return Result::Unavailable;
}

QTranslator* InstallToolkitTranslations(QCoreApplication& app) {
  // Installing a translator does not pass ownership to the application, so the parent given here
  // is what frees it.
  auto* translator = new QTranslator(&app);
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return nullptr;
  }
  app.installTranslator(translator);
  return translator;
}

// The folder is made even when there is no library to copy.
void PreparePluginFolder(const QString& programFolder, const QString& dataFolder) {
  const QString plugins = QDir(dataFolder).filePath(QStringLiteral("plugins"));
  QDir().mkpath(plugins);
  const QString source = QDir(programFolder).filePath(QLatin1String(kPluginLibraryName));
  const QString target = QDir(plugins).filePath(QLatin1String(kPluginLibraryName));
  if (QFileInfo::exists(source) && !QFileInfo::exists(target)) QFile::copy(source, target);
}

TStartupForm::TStartupForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("TStartupForm"));
  setAccessibleName(QStringLiteral("正在载入..."));
  setWindowTitle(accessibleName());  // never shown (no frame); tools and tests find the window by it
  setFixedSize(301, 82);
  setWindowOpacity(200.0 / 255.0);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect g = s->geometry();
    // The screen's own origin is added because a primary screen need not start at (0, 0).
    move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
  }
  spin_ = new QTimer(this);
  connect(spin_, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees at 80 ms make one turn in about 960 ms.
    angle_ = (angle_ + 30) % 360;
    update();
  });
  spin_->start(80);
}

void TStartupForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor(202, 240, 255));
  QPen arc(QColor(40, 120, 200), 5, Qt::SolidLine, Qt::RoundCap);
  p.setPen(arc);
  const QRect ring(22, 21, 40, 40);
  // Angles are in sixteenths of a degree and grow anticlockwise, so the negated start spins the
  // arc clockwise; 270 degrees leave a quarter of the ring open.
  p.drawArc(ring, -angle_ * 16, 270 * 16);
  QFont f = font();
  f.setPixelSize(21);
  f.setBold(true);
  f.setItalic(true);
  p.setFont(f);
  p.setPen(QColor(30, 30, 30));
  p.drawText(QRect(80, 0, width() - 90, height()), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("正在载入..."));
}

void TStartupForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  // Keeps the distance from the window's corner to the cursor, so the window does not jump when
  // the drag begins.
  dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TStartupForm::mouseMoveEvent(QMouseEvent* e) {
  // The live button state is what ends a drag, as no release handler clears dragging_.
  if (dragging_ && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - dragOffset_);
}

}  // namespace trv::shell
