#pragma once
// One running slide show, shared by the section's slide viewer and the floating slide windows.
// A presentation is converted to PDF once, on a worker thread, with LibreOffice as our own child
// (its process group is ended on a stop or at the time limit); a slide file that already is a
// PDF is used as it is. The slide player answers the calls (setURL, setControl) on the
// user-interface thread, and a SlideRenderer draws the slides on its own thread, the next one
// ahead. Finished pictures arrive whole through Picture() on the user-interface thread.
//
// A show that has not handed over its first picture within the start limit fails with
// "导入PowerPoint发生异常，请重试。".
#include <QImage>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class QTimer;

namespace trv::docs {

class SlidePlayer;
class SlideRenderer;

class TSlideShow : public QObject {
  Q_OBJECT
 public:
  static constexpr int kStartLimitMs = 60000;

  // file: the presentation or slide file; tempFolder: where the converted PDF goes (a private
  // folder of its own is made inside it; the system's temporary folder when empty).
  TSlideShow(const QString& file, const QString& tempFolder, QObject* parent);
  ~TSlideShow() override;  // ends the conversion and joins the workers

  // Starts the conversion (or the loading of a PDF) from the event loop.
  void Start(int startLimitMs = kStartLimitMs);

  bool Loaded() const;
  bool Showing() const { return showing_; }
  bool Failed() const { return failed_; }
  int Count() const;    // "0": number of slides, 0 before loading
  int Current() const;  // "10": the current slide, 0 before loading
  void Previous();      // "3"
  void Next();          // "4"
  void GoTo(int n);     // "5", N
  // "8": the current slide's size in points; 800 x 600 when the player does not answer.
  QSize FrameSize() const;
  // The current slide's height / width, exact (the "8" reply is rounded to whole points).
  double HeightPerWidth() const;
  // Pictures are rendered this many pixels wide (the renderer starts again with a new width).
  void SetPictureWidth(int width);
  int PictureWidth() const { return pictureWidth_; }
  QString PdfPath() const { return QString::fromStdString(pdf_); }

 signals:
  void Ready();                                   // the player answers; Count() and FrameSize() hold
  void Picture(int page, const QImage& picture);  // the current slide, finished
  void Failure(const QString& why);

 private:
  void ConversionDone(int code);
  void Fail(const QString& why);
  void StartRenderer();
  void PictureDone(int page, const QImage& picture);
  void RequestCurrent();
  std::string Control(const std::string& what, int number = 0, bool withNumber = false) const;

  const QString file_;
  const QString tempFolder_;
  std::string pdf_;
  int pictureWidth_ = 0;
  bool showing_ = false;
  bool failed_ = false;
  QTimer* startLimit_ = nullptr;
  std::unique_ptr<QTemporaryDir> work_;
  std::unique_ptr<SlidePlayer> player_;
  std::unique_ptr<SlideRenderer> renderer_;
  std::atomic<bool> stopConversion_{false};
  std::jthread converter_;
};

// What the teacher is told when a show cannot start.
QString SlideShowFailureText();

}  // namespace trv::docs
