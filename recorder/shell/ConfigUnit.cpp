/*
 * Shows the recorder's options, stores them on OK and brings open whiteboard sections in line with
 * them. Settings travel as a TConfigValues: ReadConfigValues fills it, Preset puts it into the
 * controls, Values collects it again and WriteConfigValues stores it. canvasChanged_ notes a click
 * on a size style or a newly picked colour, and Confirmed hands it on after the dialog has closed.
 * ApplyConfigToSections takes such a flag to decide between resetting the canvases and merely
 * refreshing the logo. Actions outside the dialog come in through optional callbacks in the host
 * structure.
 */
#include "ConfigUnit.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSizeGrip>
#include <QToolButton>
#include <QVBoxLayout>

#include "AutoStartUnit.h"
#include "DialogTitleStrip.h"
#include "DrawUnit.h"
#include "HotKeyConfigUnit.h"
#include "Paths.h"
#include "SectionHost.h"
#include "SettingsUnit.h"
#include "StartupUnit.h"
#include "WbColor.h"
#include "WhiteboardUnit.h"
#include "aPageConfigUnit.h"

namespace trv::shell {

namespace {

QString Str(const std::string& s) { return QString::fromStdString(s); }
// The switches are stored as "1" or "0", the same texts ReadConfigValues compares with.
std::string Flag(bool on) { return on ? "1" : "0"; }

// The Windows colour value (0x00BBGGRR) of an RGB colour.
int32_t WinValue(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

// The unchosen size captions are drawn in red, green and blue 69 (the colour value 4539717).
const QColor kUnchosenCaption(69, 69, 69);

QPixmap ColorSwatch(const QColor& color) {
  QPixmap pm(64, 20);
  pm.fill(color);
  QPainter p(&pm);
  p.setPen(QColor(120, 120, 120));
  // drawRect paints its right and bottom lines at x + width and y + height, so without the -1 they
  // would fall outside the 64 x 20 picture.
  p.drawRect(0, 0, pm.width() - 1, pm.height() - 1);
  return pm;
}

// Pictures of the three cursor looks: the first pen, the second pen and the standard arrow.
QPixmap CursorPicture(int look) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  if (look == 2) {
    QPainterPath arrow;
    arrow.moveTo(8, 4);
    arrow.lineTo(8, 26);
    arrow.lineTo(13, 21);
    arrow.lineTo(17, 29);
    arrow.lineTo(20, 27);
    arrow.lineTo(16, 20);
    arrow.lineTo(23, 20);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    return pm;
  }
  // A pen slanting down to its tip at the bottom left; the second look is thinner.
  const double w = look == 0 ? 5.0 : 3.0;
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(look == 0 ? QColor(60, 60, 60) : QColor(30, 90, 200));
  // The origin moves to the pen's tip and the x axis turns to point up and right. The pen can then
  // be drawn as if it lay flat, with the tip at 0 to 4 and the barrel from 4 to 26.
  p.translate(6, 26);
  p.rotate(-45);
  p.drawRect(QRectF(4, -w / 2, 22, w));
  QPolygonF tip;
  tip << QPointF(0, 0) << QPointF(4, -w / 2) << QPointF(4, w / 2);
  p.setBrush(Qt::black);
  p.drawPolygon(tip);
  return pm;
}

}  // namespace

// ---------------------------------------------------------------- values

TConfigValues ReadConfigValues() {
  TConfigValues v;
  v.canvasColor = ReadCanvasBGColor();
  const std::string cursor = ReadSetting(keys::CursorDefault, "3");
  // The first choice is set beforehand, so a stored text that matches none of the known choices
  // still yields a valid one. The canvas size style below works the same way.
  v.cursorDefault = kCursorChoices[0];
  for (const char* c : kCursorChoices)
    if (cursor == c) v.cursorDefault = c;
  v.useWindowsInk = ReadSetting(keys::UseWindowsInk, "0") == "1";
  v.docWritePath = ReadDocWritePath();
  const std::string style = ReadSetting(keys::CanvasSizeStyle, "0");
  v.canvasSizeStyle = kCanvasSizeStyles[0];
  for (const char* s : kCanvasSizeStyles)
    if (style == s) v.canvasSizeStyle = s;
  v.canvasWidth = ReadSetting(keys::CanvasSizeWidth, "1100");
  v.canvasHeight = ReadSetting(keys::CanvasSizeHeight, "620");
  v.saveAsDirectory = ReadSetting(keys::SaveAsDirectory, "");
  // An empty setting is replaced by the user's videos folder. The trailing '/' is then added if it
  // is missing, the same form SetSaveDirectory gives a folder chosen in the dialog.
  if (v.saveAsDirectory.empty()) v.saveAsDirectory = platform::VideosFolder();
  if (!v.saveAsDirectory.empty() && v.saveAsDirectory.back() != '/') v.saveAsDirectory += '/';
  // Anything other than exactly "1" counts as off, including an empty or damaged value; the
  // fallback "1" makes this switch start out on.
  v.autoStarting = ReadSetting(keys::AutoStarting, "1") == "1";
  v.uacMode = ReadSetting(keys::UACMode, "1") == "1";
  v.win7BasicColorMode = ReadSetting(keys::Win7BasicColorMode, "0") == "1";
  return v;
}

std::string CanvasSideText(const QString& typed, int32_t def) {
  // Converting to a number and back means that the stored side is always a plain decimal number,
  // whatever was typed. ClampSettingInt gets def as the fallback and 1 to kMaxCanvasSide as the
  // range.
  return std::to_string(ClampSettingInt(typed.trimmed().toStdString(), def, 1, kMaxCanvasSide));
}

bool WriteConfigValues(const TConfigValues& v) {
  // The &= operator does not short-circuit, so a failed write does not keep the later settings
  // from being tried. The result is true only if all writes succeeded.
  bool ok = true;
  ok &= WriteSetting(keys::Win7BasicColorMode, Flag(v.win7BasicColorMode));
  ok &= WriteSetting(keys::UACMode, Flag(v.uacMode));
  ok &= WriteSetting(keys::UseWindowsInk, Flag(v.useWindowsInk));
  ok &= WriteSetting(keys::DocWritePath, Flag(v.docWritePath));
  ok &= WriteSetting(keys::AutoStarting, Flag(v.autoStarting));
  ok &= WriteSetting(keys::SaveAsDirectory, QString::fromStdString(v.saveAsDirectory).trimmed().toStdString());
  ok &= WriteSetting(keys::CanvasSizeStyle, v.canvasSizeStyle);
  // The sides are normalised here and not while typing. The fallbacks 620 and 1100 must match
  // those in ReadConfigValues, or an unusable entry would be saved as something other than the
  // usual size.
  ok &= WriteSetting(keys::CanvasSizeHeight, CanvasSideText(Str(v.canvasHeight), 620));
  ok &= WriteSetting(keys::CanvasSizeWidth, CanvasSideText(Str(v.canvasWidth), 1100));
  ok &= WriteSetting(keys::CanvasBGColor, std::to_string(v.canvasColor));
  ok &= WriteSetting(keys::CursorDefault, v.cursorDefault);
  return ok;
}

QString DigitsOnly(const QString& text) {
  QString out;
  // Compares with the ASCII digits on purpose: QChar::isDigit would also let through digits of
  // other scripts, such as full-width ones.
  for (QChar c : text)
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) out += c;
  return out;
}

void AcceptDigitsOnly(QLineEdit* edit, int maxDigits) {
  edit->setMaxLength(maxDigits);
  // textEdited is emitted for the user's changes but not for setText, so the correction below does
  // not call this handler again. With "12a3" and the caret after the a, the field becomes "123"
  // and the caret goes to position 2.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
    const QString digits = DigitsOnly(text);
    if (digits == text) return;
    // The caret stays after the digits that were before it.
    const int caret = DigitsOnly(text.left(edit->cursorPosition())).size();
    edit->setText(digits);
    edit->setCursorPosition(caret);
  });
}

// ---------------------------------------------------------------- dialog

TConfigForm::TConfigForm(TConfigHost host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), host_(std::move(host)) {
  // The constructor first builds all controls, then connects them, and fills in the stored values
  // last. Preset touches nearly every control, so it cannot run earlier.
  setObjectName(QStringLiteral("ConfigForm"));
  // The window carries the application title; its own strip shows "选项".
  setWindowTitle(ApplicationTitle());
  setAccessibleName(QStringLiteral("选项"));
  setWindowIcon(QApplication::windowIcon());
  setModal(true);
  // A thin frame: the dialog has no caption bar, and the grip in its corner sizes it.
  setAutoFillBackground(true);
  QPalette framePal = palette();
  framePal.setColor(QPalette::Window, QColor(236, 240, 246));
  // Colours the dialog's own background, which shows as a one-pixel border through the layout
  // margins set below.
  setPalette(framePal);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(1, 1, 1, 1);
  outer->setSpacing(0);
  auto* strip = new TDialogTitleStrip(QStringLiteral("选项"), this);
  TitleLabel = strip->Caption;
  ButtonClose = strip->ButtonClose;
  // Closing from the strip counts as cancelling: nothing is stored and Confirmed is not emitted.
  connect(strip, &TDialogTitleStrip::CloseClicked, this, &QDialog::reject);
  outer->addWidget(strip);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(12, 10, 12, 4);
  body->setSpacing(8);
  outer->addLayout(body);

  // Canvas colour and writing.
  auto* writing = new QGroupBox(QStringLiteral("画布背景及书写"), this);
  writing->setObjectName(QStringLiteral("GroupWriting"));
  auto* wl = new QGridLayout(writing);
  ColorPanel = new QToolButton(writing);
  ColorPanel->setObjectName(QStringLiteral("ColorPanel"));
  ColorPanel->setAccessibleName(QStringLiteral("画布颜色"));
  ColorPanel->setIconSize(QSize(64, 20));
  ColorPanel->setAutoRaise(true);
  ButtonSelectColor = new QPushButton(QStringLiteral("选择颜色.."), writing);
  ButtonSelectColor->setObjectName(QStringLiteral("ButtonSelectColor"));
  auto* colorRow = new QHBoxLayout;
  colorRow->addWidget(ColorPanel);
  colorRow->addWidget(ButtonSelectColor);
  colorRow->addStretch(1);
  wl->addLayout(colorRow, 0, 0, 1, 4);
  // The group keeps the four cursor choices exclusive. The index i of a button is also its
  // position in kCursorChoices, which Preset and Values rely on.
  auto* cursors = new QButtonGroup(this);
  const char* cursorNames[] = {"笔形指针一", "笔形指针二", "标准箭头指针"};
  for (int i = 0; i < 4; ++i) {
    rbCursor[i] = new QRadioButton(writing);
    rbCursor[i]->setObjectName(QStringLiteral("rbCursor%1").arg(i + 1));
    // The first three looks share a row and show only a picture, so their names go into the
    // tooltip and the accessible name. The fourth has no pointer to picture and gets a text in a
    // row of its own.
    if (i < 3) {
      rbCursor[i]->setIcon(QIcon(CursorPicture(i)));
      rbCursor[i]->setIconSize(QSize(32, 32));
      rbCursor[i]->setAccessibleName(QString::fromUtf8(cursorNames[i]));
      rbCursor[i]->setToolTip(QString::fromUtf8(cursorNames[i]));
      wl->addWidget(rbCursor[i], 1, i);
    } else {
      rbCursor[i]->setText(QStringLiteral("无鼠标指针（适用于手写屏）"));
      wl->addWidget(rbCursor[i], 2, 0, 1, 4);
    }
    cursors->addButton(rbCursor[i], i);
  }
  cbUseWindowsInk = new QCheckBox(QStringLiteral("使用Windows Ink进行书写录入（适用于手写屏）"), writing);
  cbUseWindowsInk->setObjectName(QStringLiteral("cbUseWindowsInk"));
  ButtonDownloadInk = new QToolButton(writing);
  ButtonDownloadInk->setObjectName(QStringLiteral("ButtonDownloadInk"));
  ButtonDownloadInk->setText(QStringLiteral("下载"));
  ButtonDownloadInk->setToolTip(QStringLiteral("如果系统不支持windows ink，单击按钮下载"));
  ButtonDownloadInk->setAccessibleName(QStringLiteral("如果系统不支持windows ink，单击按钮下载"));
  auto* inkRow = new QHBoxLayout;
  inkRow->addWidget(cbUseWindowsInk);
  inkRow->addWidget(ButtonDownloadInk);
  inkRow->addStretch(1);
  wl->addLayout(inkRow, 3, 0, 1, 4);
  cbDocWritePath = new QCheckBox(QStringLiteral("保留文档每页书写轨迹"), writing);
  cbDocWritePath->setObjectName(QStringLiteral("cbDocWritePath"));
  wl->addWidget(cbDocWritePath, 4, 0, 1, 4);
  body->addWidget(writing);

  // Canvas style and size.
  auto* size = new QGroupBox(QStringLiteral("画布风格及大小"), this);
  size->setObjectName(QStringLiteral("GroupCanvasSize"));
  auto* sl = new QGridLayout(size);
  const char* sizeCaptions[] = {"默认", "Word文件尺寸", "全屏铺满", "自定义"};
  auto* sizes = new QButtonGroup(this);
  for (int i = 0; i < 4; ++i) {
    rbCanvasSize[i] = new QRadioButton(QString::fromUtf8(sizeCaptions[i]), size);
    rbCanvasSize[i]->setObjectName(QStringLiteral("rbCanvasSize%1").arg(i));
    sizes->addButton(rbCanvasSize[i], i);
    sl->addWidget(rbCanvasSize[i], 0, i);
    // clicked is used instead of toggled because setChecked does not emit it. Preset can thus
    // select the stored style without marking the canvas as changed or raising the warning.
    connect(rbCanvasSize[i], &QRadioButton::clicked, this, [this, i] { CanvasSizeClick(i); });
  }
  LabelWidth = new QLabel(QStringLiteral("宽"), size);
  LabelHeight = new QLabel(QStringLiteral("高"), size);
  EditCanvasWidth = new QLineEdit(size);
  EditCanvasWidth->setObjectName(QStringLiteral("EditCanvasWidth"));
  EditCanvasWidth->setAccessibleName(QStringLiteral("宽"));
  EditCanvasHeight = new QLineEdit(size);
  EditCanvasHeight->setObjectName(QStringLiteral("EditCanvasHeight"));
  EditCanvasHeight->setAccessibleName(QStringLiteral("高"));
  for (QLineEdit* e : {EditCanvasWidth, EditCanvasHeight}) {
    // Five digits are just enough for the upper limit of 10000. A value such as 0 or 99999 can
    // still be typed; the range is applied when the settings are written.
    AcceptDigitsOnly(e, 5);
    e->setToolTip(QStringLiteral("1 - 10000"));
    e->setFixedWidth(70);
  }
  auto* sideRow = new QHBoxLayout;
  sideRow->addWidget(LabelWidth);
  sideRow->addWidget(EditCanvasWidth);
  sideRow->addSpacing(12);
  sideRow->addWidget(LabelHeight);
  sideRow->addWidget(EditCanvasHeight);
  sideRow->addStretch(1);
  sl->addLayout(sideRow, 1, 0, 1, 4);
  body->addWidget(size);

  // Recording format and folder.
  auto* video = new QGroupBox(QStringLiteral("视频格式及存储"), this);
  video->setObjectName(QStringLiteral("GroupVideo"));
  auto* vl = new QGridLayout(video);
  rbFLV = new QRadioButton(QStringLiteral("FLV格式(FLASH VIDEO)"), video);
  rbFLV->setObjectName(QStringLiteral("rbFLV"));
  rbFLV->setChecked(true);  // the only recording format
  vl->addWidget(rbFLV, 0, 0, 1, 2);
  EditSaveDirectory = new QLineEdit(video);
  EditSaveDirectory->setObjectName(QStringLiteral("EditSaveDirectory"));
  EditSaveDirectory->setAccessibleName(QStringLiteral("视频文件存放目录"));
  // Read-only, so the folder changes through Preset or SetSaveDirectory, and the latter ignores an
  // empty path and adds the closing '/'.
  EditSaveDirectory->setReadOnly(true);
  ButtonSelectDirectory = new QPushButton(QStringLiteral("选择目录.."), video);
  ButtonSelectDirectory->setObjectName(QStringLiteral("ButtonSelectDirectory"));
  vl->addWidget(EditSaveDirectory, 1, 0);
  vl->addWidget(ButtonSelectDirectory, 1, 1);
  body->addWidget(video);

  cbAutoStarting = new QCheckBox(QStringLiteral("开机自动启动Mirevo软件"), this);
  cbAutoStarting->setObjectName(QStringLiteral("cbAutoStarting"));
  cbUACMode = new QCheckBox(QStringLiteral("开启Win7 UAC模式"), this);
  cbUACMode->setObjectName(QStringLiteral("cbUACMode"));
  cbWin7BasicColorMode = new QCheckBox(QStringLiteral("开启Win7 Basic配色兼容模式(不录制透明工具条)"), this);
  cbWin7BasicColorMode->setObjectName(QStringLiteral("cbWin7BasicColorMode"));
  body->addWidget(cbAutoStarting);
  body->addWidget(cbUACMode);
  body->addWidget(cbWin7BasicColorMode);

  auto* more = new QHBoxLayout;
  ButtonWatermark = new QPushButton(QStringLiteral("视频水印"), this);
  ButtonWatermark->setObjectName(QStringLiteral("ButtonWatermark"));
  ButtonHotKey = new QPushButton(QStringLiteral("写手板热键"), this);
  ButtonHotKey->setObjectName(QStringLiteral("ButtonHotKey"));
  ButtonCamera = new QPushButton(QStringLiteral("麦克风及摄像头"), this);
  ButtonCamera->setObjectName(QStringLiteral("ButtonCamera"));
  ButtonAdvanced = new QPushButton(QStringLiteral("高级选项"), this);
  ButtonAdvanced->setObjectName(QStringLiteral("ButtonAdvanced"));
  for (QPushButton* b : {ButtonWatermark, ButtonHotKey, ButtonCamera, ButtonAdvanced}) more->addWidget(b);
  more->addStretch(1);
  body->addLayout(more);

  // Supplies ButtonOK and ButtonCancel, which are not created anywhere else in this constructor,
  // so it has to come before they are connected.
  AddOkCancelRow(this, body, ButtonOK, ButtonCancel);
  outer->addWidget(new QSizeGrip(this), 0, Qt::AlignBottom | Qt::AlignRight);

  connect(ColorPanel, &QToolButton::clicked, this, &TConfigForm::ChooseCanvasColor);
  connect(ButtonSelectColor, &QPushButton::clicked, this, &TConfigForm::ChooseCanvasColor);
  connect(cbUseWindowsInk, &QCheckBox::clicked, this, &TConfigForm::UseWindowsInkClick);
  // Host callbacks may be left empty, so they are tested before the call here and in the other
  // handlers.
  connect(ButtonDownloadInk, &QToolButton::clicked, this, [this] {
    if (host_.downloadInk) host_.downloadInk();
  });
  connect(ButtonSelectDirectory, &QPushButton::clicked, this, &TConfigForm::ChooseDirectory);
  connect(ButtonWatermark, &QPushButton::clicked, this, [this] {
    if (host_.openWatermark) host_.openWatermark();
  });
  connect(ButtonHotKey, &QPushButton::clicked, this, [this] { OpenHotKeys(false); });
  connect(ButtonAdvanced, &QPushButton::clicked, this, [this] { OpenHotKeys(true); });
  connect(ButtonCamera, &QPushButton::clicked, this, [this] {
    // The camera and microphone options take the dialog's place.
    auto open = host_.openCaptureOptions;
    // The callback was copied above, so running it does not depend on members of a dialog that is
    // already closing. Rejecting also drops changes that have not been confirmed with OK.
    reject();
    if (open) open();
  });
  connect(ButtonOK, &QPushButton::clicked, this, &TConfigForm::ButtonOKClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

  // A button is usable when its action is present and its enabling test, if there is one, returns
  // true. An action without a test is therefore enabled. The tests are asked once, here, and not
  // again while the dialog is open.
  ButtonDownloadInk->setEnabled(host_.downloadInk && (!host_.downloadInkEnabled || host_.downloadInkEnabled()));
  ButtonWatermark->setEnabled(host_.openWatermark && (!host_.watermarkEnabled || host_.watermarkEnabled()));
  ButtonCamera->setEnabled(host_.openCaptureOptions &&
                           (!host_.captureOptionsEnabled || host_.captureOptionsEnabled()));

  // Also sets canvasChanged_ to false, so the dialog starts out with no pending canvas change.
  Preset(ReadConfigValues());
  adjustSize();
}

// Works through setters that do not emit clicked or textEdited, so loading values sets off none of
// the handlers meant for the user's own input.
void TConfigForm::Preset(const TConfigValues& v) {
  SetCanvasColor(ColorFromWinValue(v.canvasColor));
  for (int i = 0; i < 4; ++i) rbCursor[i]->setChecked(v.cursorDefault == kCursorChoices[i]);
  cbUseWindowsInk->setChecked(v.useWindowsInk);
  cbDocWritePath->setChecked(v.docWritePath);
  EditCanvasWidth->setText(Str(v.canvasWidth).trimmed());
  EditCanvasHeight->setText(Str(v.canvasHeight).trimmed());
  // A style text that matches no known one selects the first style, so one button always ends up
  // checked and its caption is the highlighted one.
  int style = 0;
  for (int i = 0; i < 4; ++i)
    if (v.canvasSizeStyle == kCanvasSizeStyles[i]) style = i;
  rbCanvasSize[style]->setChecked(true);
  ShowSizeChoice(style);
  EditSaveDirectory->setText(Str(v.saveAsDirectory));
  cbAutoStarting->setChecked(v.autoStarting);
  cbUACMode->setChecked(v.uacMode);
  cbWin7BasicColorMode->setChecked(v.win7BasicColorMode);
  // Comes last so that whatever happened while loading does not count as a change by the user.
  canvasChanged_ = false;
}

// Reads the controls without checking or storing anything. The cursor and size style keep the
// defaults of TConfigValues if no button of their group is checked.
TConfigValues TConfigForm::Values() const {
  TConfigValues v;
  // Packs red into the lowest byte: RGB (255, 128, 0) becomes 255 + 128 * 256 = 33023. Preset
  // unpacks the same form with ColorFromWinValue.
  v.canvasColor = WinValue(canvasColor_);
  for (int i = 0; i < 4; ++i)
    if (rbCursor[i]->isChecked()) v.cursorDefault = kCursorChoices[i];
  v.useWindowsInk = cbUseWindowsInk->isChecked();
  v.docWritePath = cbDocWritePath->isChecked();
  for (int i = 0; i < 4; ++i)
    if (rbCanvasSize[i]->isChecked()) v.canvasSizeStyle = kCanvasSizeStyles[i];
  // The sides are read even while the fields are hidden, so the custom size is kept in the
  // settings when another style is chosen.
  v.canvasWidth = EditCanvasWidth->text().trimmed().toStdString();
  v.canvasHeight = EditCanvasHeight->text().trimmed().toStdString();
  v.saveAsDirectory = EditSaveDirectory->text().trimmed().toStdString();
  v.autoStarting = cbAutoStarting->isChecked();
  v.uacMode = cbUACMode->isChecked();
  v.win7BasicColorMode = cbWin7BasicColorMode->isChecked();
  return v;
}

// Puts the dialog at the right edge of the main window's screen, level with the top toolbar.
// Without a toolbar the main window's top is used, and without either the top of the screen.
void TConfigForm::PlaceOnScreen() {
  QWidget* main = host_.mainWindow.data();
  QScreen* s = main && main->screen() ? main->screen() : QGuiApplication::primaryScreen();
  // The fixed rectangle is used only if no screen can be found at all.
  const QRect screen = s ? s->geometry() : QRect(0, 0, 1024, 768);
  int top = screen.top();
  if (host_.topToolbar) top = host_.topToolbar->mapToGlobal(QPoint(0, 0)).y();
  else if (main) top = main->frameGeometry().top();
  // The size has to be settled first because the next line subtracts the width. On a screen 1920
  // wide starting at x = 1920, a dialog 520 wide lands at 1920 + 1920 - 520 = 3320.
  adjustSize();
  move(screen.left() + screen.width() - frameGeometry().width(), top);
}

// Changes the looks only: the chosen caption turns bold and black, and the side fields appear for
// the custom style. It neither checks a button nor touches canvasChanged_, so Preset and
// CanvasSizeClick can share it.
void TConfigForm::ShowSizeChoice(int index) {
  for (int i = 0; i < 4; ++i) {
    QFont f = rbCanvasSize[i]->font();
    f.setBold(i == index);
    rbCanvasSize[i]->setFont(f);
    QPalette p = rbCanvasSize[i]->palette();
    // Both text roles are set so that the caption gets its colour whichever of the two the style
    // paints with.
    p.setColor(QPalette::WindowText, i == index ? QColor(Qt::black) : kUnchosenCaption);
    p.setColor(QPalette::ButtonText, i == index ? QColor(Qt::black) : kUnchosenCaption);
    rbCanvasSize[i]->setPalette(p);
  }
  const bool custom = index == 3;
  for (QWidget* w : {static_cast<QWidget*>(LabelWidth), static_cast<QWidget*>(LabelHeight),
                     static_cast<QWidget*>(EditCanvasWidth), static_cast<QWidget*>(EditCanvasHeight)})
    w->setVisible(custom);
}

void TConfigForm::CanvasSizeClick(int index) {
  ShowSizeChoice(index);
  // Set even when the clicked style was selected already, since a radio button emits clicked in
  // that case too. OK then reports a canvas change although the style is the same.
  canvasChanged_ = true;
  // The visibility test keeps the warning away from clicks made before the dialog is on screen.
  if (isVisible() && host_.showWarning) host_.showWarning(QString::fromUtf16(kCanvasSizeWarning));
}

void TConfigForm::SetCanvasColor(const QColor& color) {
  // The stored colour value has no room for transparency, so the colour is made opaque here. The
  // swatch then shows what will be saved.
  canvasColor_ = color.toRgb();
  canvasColor_.setAlpha(255);
  ColorPanel->setIcon(QIcon(ColorSwatch(canvasColor_)));
  ColorPanel->setToolTip(canvasColor_.name());
}

void TConfigForm::ChooseCanvasColor() {
  auto* dialog = new QColorDialog(canvasColor_, this);
  dialog->setObjectName(QStringLiteral("CanvasColorDialog"));
  // Qt's own dialog is requested, here and for the folder, instead of the platform's.
  dialog->setOption(QColorDialog::DontUseNativeDialog);
  dialog->setWindowTitle(QStringLiteral("选择颜色"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, so the choice arrives through this signal. Cancelling does not emit
  // colorSelected, which leaves both the colour and canvasChanged_ as they were.
  connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& color) {
    SetCanvasColor(color);
    canvasChanged_ = true;
    // Every section is reset to the new colour on OK, so the teacher is told before.
    if (host_.showWarning) host_.showWarning(QString::fromUtf16(kCanvasColorWarning));
  });
  dialog->open();
}

void TConfigForm::SetSaveDirectory(const QString& folder) {
  QString f = folder.trimmed();
  // An empty path keeps the folder shown so far. Otherwise "/home/a/Videos" is stored as
  // "/home/a/Videos/", and a path that already ends in '/' stays as it is.
  if (f.isEmpty()) return;
  if (!f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
  EditSaveDirectory->setText(f);
}

void TConfigForm::ChooseDirectory() {
  auto* dialog = new QFileDialog(this, QStringLiteral("请选择视频文件存放目录"), EditSaveDirectory->text());
  dialog->setObjectName(QStringLiteral("SaveDirectoryDialog"));
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The result passes through SetSaveDirectory and reaches the settings only with OK.
  connect(dialog, &QFileDialog::fileSelected, this, &TConfigForm::SetSaveDirectory);
  dialog->open();
}

void TConfigForm::UseWindowsInkClick() {
  // The program's own ink collector stands behind this choice and is always there, so ticking
  // cannot fail; it takes effect at the next start.
  if (host_.showWarning) host_.showWarning(QString::fromUtf16(kInkRestartNotice));
}

void TConfigForm::OpenHotKeys(bool advancedPage) {
  // Both buttons open the same form and differ only in the page shown first. If the main window is
  // not there, this dialog is passed in its place.
  OpenHotKeyConfigForm(advancedPage ? THotKeyConfigForm::Page::Advanced : THotKeyConfigForm::Page::HotKeys,
                       host_.mainWindow ? host_.mainWindow.data() : this, this);
}

// Stores the settings first, closes the dialog next and reports last. Whoever handles Confirmed
// therefore finds the new values already written and the dialog out of the way.
void TConfigForm::ButtonOKClick() {
  const TConfigValues v = Values();
  const bool written = WriteConfigValues(v);
  const QString program =
      host_.programPath.isEmpty() ? QCoreApplication::applicationFilePath() : host_.programPath;
  // Attempted even if the settings could not be written, as the desktop entry is a separate file.
  // The same call removes the entry when the box is not ticked.
  const bool autostart = shell::SetAutoStart(v.autoStarting, program.toStdString());
  if (host_.showWarning) {
    // At most one message appears: a failure to save hides one about autostart. Neither keeps the
    // dialog open.
    if (!written) host_.showWarning(QStringLiteral("选项未能保存：设置文件无法写入。"));
    else if (!autostart)
      host_.showWarning(v.autoStarting ? QStringLiteral("无法设置开机自动启动。") : QStringLiteral("无法取消开机自动启动。"));
  }
  // Copied before accept(), so the signal's argument does not depend on the form's state after
  // closing.
  const bool changed = canvasChanged_;
  accept();
  emit Confirmed(changed);
}

TConfigForm* OpenConfigForm(TConfigHost host, QWidget* parent) {
  auto* form = new TConfigForm(std::move(host), parent);
  // The form deletes itself once closed, so the returned pointer is good for connecting to
  // Confirmed but must not be kept beyond that.
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->PlaceOnScreen();
  // Shows the form window-modal and returns immediately; the position has to be set before this to
  // avoid a visible jump.
  form->open();
  return form;
}

// ---------------------------------------------------------------- after OK

void ApplyConfigToSections(wb::TWhiteboard& board, bool canvasChanged) {
  // Refreshes CanvasProperty before its size and colour are used below. Calling this function
  // before the settings are stored would apply the old values.
  board.ReadCanvasProperty();
  const wb::TCanvasProperty& prop = board.CanvasProperty;
  const QColor color = ColorFromWinValue(prop.BackColor);
  // Checked once before any section is touched, so that a size too large for memory leaves all of
  // them as they were instead of failing halfway.
  if (canvasChanged && !wb::CanAllocateCanvas(prop.Width, prop.Height)) {
    if (board.ShowError)
      board.ShowError(QStringLiteral("无法建立 %1 x %2 的画布（内存不足），小节保持原样。").arg(prop.Width).arg(prop.Height));
    // Continues as if only other options had changed, so the sections still get their logo
    // refreshed.
    canvasChanged = false;
  }
  for (int i = 0; i < board.SectionCount(); ++i) {
    wb::TDrawForm* form = board.Section(i);
    if (!form) continue;
    // Without a canvas change the drawings, sizes and colours stay; only the logo is applied
    // again, if the board has a handler for it.
    if (!canvasChanged) {
      if (board.ApplyLogo) board.ApplyLogo(*form);
      continue;
    }
    // The canvas is hidden while it is rebuilt, so no intermediate state is painted, and shown
    // again after the cursor is set.
    form->PaintBox->hide();
    QPalette pal = form->palette();
    pal.setColor(QPalette::Window, color);
    form->setPalette(pal);
    // The scroll area's inner widget is given the palette explicitly, so that the area around the
    // canvas takes the new colour too.
    if (form->ScrollBox && form->ScrollBox->widget()) form->ScrollBox->widget()->setPalette(pal);
    // Resets the canvas, draws the logo and centres the view from the top-left.
    wb::ApplyCanvasSize(board, *form, prop.Width, prop.Height, color);
    form->ApplyToolCursor();
    form->PaintBox->show();
  }
}

}  // namespace trv::shell
