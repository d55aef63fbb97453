/*
 * Lets the user pick the page watermark: a picture file, one of nine places and an opacity. The
 * constructor builds the widgets, connects them and then loads the stored values; later changes
 * end in UpdatePreview, which hands the picture, the place and the slider value to the preview
 * widget. Edits stay in the widgets and in picture_ until OkClick writes the settings, so
 * cancelling leaves the stored watermark as it was.
 */
#include "LogoConfigUnit.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "PageBackgrounds.h"
#include "PictureLoader.h"
#include "RecordingControlUnit.h"
#include "SettingsUnit.h"
#include "ApplicationTitle.h"

namespace trv {
namespace {

// Formats this program can read on every machine; the chooser offers only these.
const char kPictureFilter[] =
    "图片文件 (*.png *.jpg *.jpeg *.bmp *.gif);;PNG (*.png);;JPEG (*.jpg *.jpeg);;BMP (*.bmp);;GIF (*.gif)";

}  // namespace

TLogoPreview::TLogoPreview(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LogoImage32"));
  // The automatic fill paints the palette's Window colour, which the dialog sets to the page
  // colour, so paintEvent only has to add the picture.
  setAutoFillBackground(true);
}

// Stores all three values before asking for one repaint; update() only schedules it, so several
// calls in a row can share a paintEvent. A null picture leaves just the background.
void TLogoPreview::SetPicture(const QImage& picture, const QString& location, int masterAlpha) {
  picture_ = picture;
  location_ = location;
  alpha_ = masterAlpha;
  update();
}

// Worked out from the preview's current size at each call, so the place follows a resize of the
// dialog. The picture keeps its own size and is cut at the widget's edges if it is larger.
QPoint TLogoPreview::PicturePosition() const {
  return wb::LogoPosition(location_, width(), height(), picture_.width(), picture_.height());
}

void TLogoPreview::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // QPainter takes an opacity from 0 to 1: an alpha of 255 gives 1.0 and 51 gives 0.2. It
  // multiplies with any transparency the picture has itself.
  p.setOpacity(alpha_ / 255.0);
  p.drawImage(PicturePosition(), picture_);
}

const QStringList& TLogoConfigForm::Locations() {
  // Listed row by row from the top left. The index serves as the radio button's id, and the text
  // itself is what gets stored, so a reworded entry would no longer match settings saved earlier.
  static const QStringList list = {QStringLiteral("左上"),   QStringLiteral("上居中"), QStringLiteral("右上"),
                                   QStringLiteral("左居中"), QStringLiteral("正中"),   QStringLiteral("右居中"),
                                   QStringLiteral("左下"),   QStringLiteral("下居中"), QStringLiteral("右下")};
  return list;
}

TLogoConfigForm::TLogoConfigForm(const QColor& pageColor, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LogoConfigForm"));
  setWindowTitle(QStringLiteral("水印"));
  auto* outer = new QVBoxLayout(this);

  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(new QLabel(QStringLiteral("水印图片"), this));
  eLogoFile = new QLineEdit(this);
  eLogoFile->setObjectName(QStringLiteral("eLogoFile"));
  eLogoFile->setAccessibleName(QStringLiteral("水印图片"));
  eLogoFile->setReadOnly(true);
  fileRow->addWidget(eLogoFile, 1);
  ButtonChoose = new QPushButton(QStringLiteral("选择..."), this);
  ButtonChoose->setObjectName(QStringLiteral("ButtonChoose"));
  fileRow->addWidget(ButtonChoose);
  ButtonClear = new QPushButton(QStringLiteral("清除"), this);
  ButtonClear->setObjectName(QStringLiteral("ButtonClear"));
  ButtonClear->setToolTip(QStringLiteral("清除水印文件"));
  fileRow->addWidget(ButtonClear);
  outer->addLayout(fileRow);

  auto* alphaRow = new QHBoxLayout;
  alphaRow->addWidget(new QLabel(QStringLiteral("透明"), this));
  eMasterAlpha = new QSlider(Qt::Horizontal, this);
  eMasterAlpha->setObjectName(QStringLiteral("eMasterAlpha"));
  eMasterAlpha->setAccessibleName(QStringLiteral("透明度"));
  // Starting at 1 keeps the picture from being made wholly invisible by the slider. QSlider clamps
  // a stored value outside the range.
  eMasterAlpha->setRange(1, 255);
  alphaRow->addWidget(eMasterAlpha, 1);
  alphaRow->addWidget(new QLabel(QStringLiteral("不透明"), this));
  outer->addLayout(alphaRow);

  auto* middle = new QHBoxLayout;
  auto* group = new QGroupBox(QStringLiteral("水印位置"), this);
  group->setObjectName(QStringLiteral("GroupBoxLogo"));
  auto* grid = new QGridLayout(group);
  positions_ = new QButtonGroup(this);
  for (int i = 0; i < Locations().size(); ++i) {
    auto* radio = new QRadioButton(Locations()[i], group);
    // The id is the index into Locations(): i = 5 is "右居中", placed in row 5 / 3 = 1 and column 5 %
    // 3 = 2.
    positions_->addButton(radio, i);
    grid->addWidget(radio, i / 3, i % 3);
  }
  middle->addWidget(group);
  auto* pLogo = new QWidget(this);
  pLogo->setObjectName(QStringLiteral("pLogo"));
  auto* pLogoLayout = new QVBoxLayout(pLogo);
  pLogoLayout->setContentsMargins(0, 0, 0, 0);
  LogoImage32 = new TLogoPreview(pLogo);
  LogoImage32->setMinimumSize(240, 150);
  QPalette pal = LogoImage32->palette();
  pal.setColor(QPalette::Window, pageColor.isValid() ? pageColor : QColor(Qt::white));
  LogoImage32->setPalette(pal);
  pLogoLayout->addWidget(LogoImage32);
  middle->addWidget(pLogo, 1);
  outer->addLayout(middle);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("buttonOk"));
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("buttonClose"));
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  outer->addLayout(buttons);

  connect(ButtonChoose, &QPushButton::clicked, this, &TLogoConfigForm::ButtonChooseClick);
  connect(ButtonClear, &QPushButton::clicked, this, &TLogoConfigForm::ButtonClearClick);
  // Connected before the stored values are loaded, so the setValue call below can already run
  // UpdatePreview. The radio group and the preview must therefore exist by this point.
  connect(eMasterAlpha, &QSlider::valueChanged, this, &TLogoConfigForm::UpdatePreview);
  // idClicked comes only from a user's click, so the setChecked call in SelectLocation does not
  // lead back here.
  connect(positions_, &QButtonGroup::idClicked, this, [this](int id) { SelectLocation(Locations()[id]); });
  connect(ok, &QPushButton::clicked, this, &TLogoConfigForm::OkClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  eMasterAlpha->setValue(ReadMasterAlpha());
  const QString file = QString::fromStdString(ReadSetting(keys::LogoFile));
  eLogoFile->setText(file);
  // A stored picture that is gone or unreadable shows its path but no picture.
  if (!file.trimmed().isEmpty()) picture_ = wb::ReadPicture(file.trimmed());
  ButtonClear->setEnabled(!file.trimmed().isEmpty());
  // Comes last because it refreshes the preview, which by now has the loaded picture and opacity
  // to show.
  SelectLocation(QString::fromStdString(ReadSetting(keys::LogoFileLocation, "左上")));
}

// Serves both the stored value and a click: it makes the chosen caption alone bold, checks its
// button and redraws the preview.
void TLogoConfigForm::SelectLocation(const QString& caption) {
  int id = static_cast<int>(Locations().indexOf(caption));
  if (id < 0) id = 0;  // an unknown value is drawn at the top left, and shown so
  for (QAbstractButton* b : positions_->buttons()) {
    QFont f = b->font();
    f.setBold(positions_->id(b) == id);
    b->setFont(f);
  }
  positions_->button(id)->setChecked(true);
  UpdatePreview();
}

QString TLogoConfigForm::SelectedLocation() const {
  const int id = positions_->checkedId();
  // checkedId() is -1 while no button is checked, which happens during construction; the first
  // place stands in then.
  return id < 0 ? Locations().first() : Locations()[id];
}

void TLogoConfigForm::UpdatePreview() { LogoImage32->SetPicture(picture_, SelectedLocation(), eMasterAlpha->value()); }

void TLogoConfigForm::ButtonChooseClick() {
  QFileDialog dialog(this, windowTitle(), QFileInfo(eLogoFile->text().trimmed()).absolutePath(),
                     QString::fromUtf8(kPictureFilter));
  dialog.setObjectName(QStringLiteral("OpenPictureDialog"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // Leaving the chooser without a file keeps the current picture.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SetLogoFile(dialog.selectedFiles().first());
}

// Reads the picture before changing anything, so a refused file leaves the old path, picture and
// preview in place.
bool TLogoConfigForm::SetLogoFile(const QString& file) {
  QString error;
  bool tooLarge = false;
  const QImage picture = wb::ReadPicture(file, &error, &tooLarge);
  if (picture.isNull()) {
    // The reader's own text is shown only for a picture that is too large; other failures get the
    // general message with the path.
    Warn(tooLarge ? error
                  : QStringLiteral("无法读取图片文件：") + file + QStringLiteral("\n请选择 PNG、JPEG、BMP 或 GIF 图片。"));
    return false;
  }
  picture_ = picture;
  eLogoFile->setText(file);
  ButtonClear->setEnabled(true);
  UpdatePreview();
  return true;
}

// Changes the dialog only. A following OkClick skips the read check for the empty path and stores
// it, which is how a watermark is removed.
void TLogoConfigForm::ButtonClearClick() {
  eLogoFile->clear();
  picture_ = QImage();
  ButtonClear->setEnabled(false);
  UpdatePreview();
}

void TLogoConfigForm::OkClick() {
  const QString file = eLogoFile->text().trimmed();
  // The picture may have gone since it was chosen: say so rather than save a watermark that
  // cannot show.
  QString error;
  bool tooLarge = false;
  if (!file.isEmpty() && wb::ReadPicture(file, &error, &tooLarge).isNull()) {
    Warn(tooLarge ? error : QStringLiteral("无法读取图片文件：") + file);
    // The dialog stays open and none of the three settings has been written, so another picture
    // can be chosen or this one cleared.
    return;
  }
  WriteSetting(keys::LogoFile, file.toStdString());
  WriteSetting(keys::LogoFileLocation, SelectedLocation().toStdString());
  WriteSetting(keys::MasterAlpha, std::to_string(eMasterAlpha->value()));
  accept();
}

void TLogoConfigForm::Warn(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, ApplicationTitle(), text, QMessageBox::Ok, this);
  // show() returns at once, so the box must delete itself when it is closed. The signal below goes
  // out while the box is still open.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->show();
  emit warningShown(text);
}

}  // namespace trv
