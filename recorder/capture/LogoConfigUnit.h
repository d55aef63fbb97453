#pragma once
// "水印": the watermark drawn on every whiteboard page (and so in every recording of a page): its
// picture, its place among nine and its opacity.
#include <QDialog>
#include <QImage>

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

namespace trv {

// The preview: the page colour with the picture at the chosen place and opacity.
class TLogoPreview : public QWidget {
 public:
  explicit TLogoPreview(QWidget* parent = nullptr);
  void SetPicture(const QImage& picture, const QString& location, int masterAlpha);
  const QImage& Picture() const { return picture_; }
  // Where the picture's top-left corner is, in the preview.
  QPoint PicturePosition() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage picture_;
  QString location_;
  int alpha_ = 255;
};

class TLogoConfigForm : public QDialog {
  Q_OBJECT
 public:
  // pageColor: the current page's background, under the preview's picture.
  explicit TLogoConfigForm(const QColor& pageColor, QWidget* parent = nullptr);

  // The nine places, as they are stored in LogoFileLocation.
  static const QStringList& Locations();

  QLineEdit* eLogoFile = nullptr;
  QPushButton* ButtonChoose = nullptr;
  QPushButton* ButtonClear = nullptr;
  QSlider* eMasterAlpha = nullptr;
  TLogoPreview* LogoImage32 = nullptr;

  // "选择...": the picture chooser.
  void ButtonChooseClick();
  // Takes a picture file; a file that is no readable picture gives a message and is not taken.
  bool SetLogoFile(const QString& file);
  void ButtonClearClick();
  void SelectLocation(const QString& caption);
  QString SelectedLocation() const;
  void OkClick();

 signals:
  // A message box was shown with this text.
  void warningShown(const QString& text);

 private:
  void UpdatePreview();
  void Warn(const QString& text);

  QButtonGroup* positions_ = nullptr;
  QImage picture_;
};

}  // namespace trv
