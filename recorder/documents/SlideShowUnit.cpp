/*
 * Takes one show from file to pictures: Start sorts the file by its content and converts a
 * presentation on a worker thread, ConversionDone loads the PDF into the player, and StartRenderer
 * has the slides drawn, each finished one returning through PictureDone. Both worker threads hand
 * their results over as queued calls, so the flags and the player are used on this object's
 * thread; only the atomic stop flag is shared with the conversion. The renderer needs both a
 * loaded PDF and a width, and whichever comes last starts it. Once failed_ is set it stays set.
 */
#include "SlideShowUnit.h"

#include <QDir>
#include <QTimer>

#include <algorithm>

#include "DocumentConverter.h"
#include "DocumentPages.h"
#include "Paths.h"
#include "SlideFrame.h"
#include "SlidePlayer.h"
#include "SlideRenderer.h"

namespace trv::docs {
namespace {

// A reply that is not a whole number, the empty one of a failed call included, counts as 0.
int ReadInt(const std::string& s) {
  int v = 0;
  bool ok = false;
  v = QString::fromStdString(s).toInt(&ok);
  return ok ? v : 0;
}

}  // namespace

QString SlideShowFailureText() { return QStringLiteral("导入PowerPoint发生异常，请重试。"); }

TSlideShow::TSlideShow(const QString& file, const QString& tempFolder, QObject* parent)
    : QObject(parent), file_(file), tempFolder_(tempFolder), player_(std::make_unique<SlidePlayer>()) {}

TSlideShow::~TSlideShow() {
  // The flag goes up before the join, so the destructor does not wait for a conversion to run its
  // full course. The renderer goes while the members its callback uses still exist.
  stopConversion_ = true;
  if (converter_.joinable()) converter_.join();
  renderer_.reset();
}

void TSlideShow::Start(int startLimitMs) {
  startLimit_ = new QTimer(this);
  startLimit_->setSingleShot(true);
  // One limit covers conversion, loading and drawing together; only the first picture stops it.
  connect(startLimit_, &QTimer::timeout, this, [this] {
    if (!showing_) Fail(SlideShowFailureText());
  });
  startLimit_->start(startLimitMs);

  const std::string file = file_.toStdString();
  if (IsMovieFile(file)) {
    // Failures found here are posted instead of emitted, so a caller can still connect to Failure
    // right after Start returns.
    QTimer::singleShot(0, this, [this, file] { Fail(QString::fromStdString(MovieFileMessage(file))); });
    return;
  }
  if (DetectDocumentKind(file) == DocumentKind::Pdf) {
    // A PDF needs no conversion; it is loaded from the event loop, as a converted one would be.
    pdf_ = file;
    QTimer::singleShot(0, this, [this] { ConversionDone(kPagesWritten); });
    return;
  }
  if (!IsPresentationContainer(file)) {
    QTimer::singleShot(0, this, [this] { Fail(SlideShowFailureText()); });
    return;
  }
  const QString root =
      QDir::cleanPath(tempFolder_.isEmpty() ? QString::fromStdString(trv::platform::TempRoot()) : tempFolder_);
  work_ = std::make_unique<QTemporaryDir>(root + QStringLiteral("/slides-XXXXXX"));
  if (!work_->isValid()) {
    QTimer::singleShot(0, this, [this] { ConversionDone(kWriteFailed); });
    return;
  }
  pdf_ = QDir(work_->path()).filePath(QStringLiteral("slides.pdf")).toStdString();
  // LibreOffice gets the same limit as the show, so a hang ends its process group too.
  converter_ = std::jthread([this, file, pdf = pdf_, limit = startLimitMs] {
    // The teacher waits for this conversion: it runs at normal priority.
    const int code = ConvertToPdf(file, pdf, &stopConversion_, limit, 0);
    QMetaObject::invokeMethod(this, [this, code] { ConversionDone(code); }, Qt::QueuedConnection);
  });
}

void TSlideShow::ConversionDone(int code) {
  // The time limit may have failed the show while the conversion still ran; its late result must
  // not load the player.
  if (failed_) return;
  // These two codes have a text that tells the teacher what to change; the others share the
  // general one.
  if (code == kNoOfficeDriver || code == kDocumentTooLarge) {
    Fail(QString::fromStdString(FailureMessage(code, file_.toStdString())));
    return;
  }
  if (code != kPagesWritten) {
    Fail(SlideShowFailureText());
    return;
  }
  const PlayerAnswer a = player_->Call(BuildPlayerCall({"setURL", {DocumentUrl(pdf_).toString().toStdString()}}));
  if (!a.ok || Count() <= 0) {
    Fail(SlideShowFailureText());
    return;
  }
  emit Ready();
  // Without a width the renderer waits for SetPictureWidth.
  if (!failed_ && pictureWidth_ > 0) StartRenderer();
}

void TSlideShow::Fail(const QString& why) {
  // The first reason wins, so Failure is emitted at most once.
  if (failed_) return;
  failed_ = true;
  stopConversion_ = true;
  if (startLimit_) startLimit_->stop();
  emit Failure(why);
}

bool TSlideShow::Loaded() const { return player_->Loaded(); }

std::string TSlideShow::Control(const std::string& what, int number, bool withNumber) const {
  PlayerCall call{"setControl", {what}};
  if (withNumber) call.arguments.emplace_back(number);
  const PlayerAnswer a = player_->Call(BuildPlayerCall(call));
  return a.ok ? PlayerReplyText(a.reply) : std::string();
}

int TSlideShow::Count() const { return Loaded() ? ReadInt(Control("0")) : 0; }
int TSlideShow::Current() const { return Loaded() ? ReadInt(Control("10")) : 0; }

QSize TSlideShow::FrameSize() const {
  const trv::docs::FrameSize f = ParseFrameReply(Loaded() ? Control("8") : std::string());
  return QSize(f.width, f.height);
}

double TSlideShow::HeightPerWidth() const {
  const QSizeF pt = player_->PageSizePoints(player_->CurrentPage());
  // The page size in points comes first, as 720 x 405 gives 0.5625; the rounded frame reply serves
  // only when the page has no size.
  if (pt.width() > 0 && pt.height() > 0) return pt.height() / pt.width();
  const QSize f = FrameSize();
  return static_cast<double>(f.height()) / f.width();
}

void TSlideShow::Previous() {
  if (!Loaded()) return;
  Control("3");
  RequestCurrent();
}

void TSlideShow::Next() {
  if (!Loaded()) return;
  Control("4");
  RequestCurrent();
}

void TSlideShow::GoTo(int n) {
  if (!Loaded()) return;
  Control("5", n, true);
  RequestCurrent();
}

void TSlideShow::SetPictureWidth(int width) {
  width = std::clamp(width, 1, kMaxPageSide);
  if (width == pictureWidth_ && renderer_) {
    RequestCurrent();  // the same pictures, drawn again
    return;
  }
  pictureWidth_ = width;
  if (Loaded() && !failed_) StartRenderer();
}

void TSlideShow::StartRenderer() {
  // The old renderer ends before the new one starts, so two never draw at the same time.
  renderer_.reset();
  // Called on the renderer's thread, which the destructor joins before this object goes: the
  // picture travels whole to the user-interface thread.
  renderer_ = std::make_unique<SlideRenderer>(pdf_, pictureWidth_, [this](int page, const QImage& picture) {
    QMetaObject::invokeMethod(this, [this, page, picture] { PictureDone(page, picture); }, Qt::QueuedConnection);
  });
  RequestCurrent();
}

void TSlideShow::PictureDone(int page, const QImage& picture) {
  // A picture that is no longer current when it arrives is dropped.
  if (failed_ || page != Current() || picture.isNull()) return;
  // The first picture to arrive ends the start limit for good.
  if (!showing_) {
    showing_ = true;
    if (startLimit_) startLimit_->stop();
  }
  emit Picture(page, picture);
}

void TSlideShow::RequestCurrent() {
  // A step made before the renderer exists is not lost: StartRenderer asks for the current slide
  // itself.
  if (renderer_) renderer_->Show(Current());
}

}  // namespace trv::docs
