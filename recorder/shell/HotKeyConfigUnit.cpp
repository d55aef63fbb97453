/*
 * Builds a dialog holding both option pages, fills them from the settings and writes back the one
 * that was shown. The page chosen at construction is fixed and decides the caption, the visible
 * stack entry and the branch taken on confirmation. Recording values are loaded as plain text and
 * brought into range only when saved. Callers use OpenHotKeyConfigForm, which lets the dialog free
 * itself, so they must not use the returned pointer after it closes.
 */
#include "HotKeyConfigUnit.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ConfigUnit.h"
#include "DialogTitleStrip.h"
#include "SettingsUnit.h"

namespace trv::shell {

namespace {

QString Str(const std::string& s) { return QString::fromStdString(s); }

constexpr int kMinRecordingValue = 1;
constexpr int kMaxRecordingValue = 60;

// The setting holds the entry's text, not its index, so entries can be reordered freely, but a
// renamed entry no longer matches what was stored before.
QComboBox* TabletList(const QString& name, const QString& label, std::string_view key, QWidget* parent) {
  auto* list = new QComboBox(parent);
  list->setObjectName(name);
  list->setAccessibleName(label);
  for (const char* entry : kTabletCommands) list->addItem(QString::fromUtf8(entry));
  list->setMaxVisibleItems(20);
  list->setMinimumWidth(150);
  // A stored name that matches no entry selects nothing.
  list->setCurrentIndex(list->findText(Str(ReadSetting(key, ""))));
  return list;
}

QLineEdit* NumberField(const QString& name, const QString& label, std::string_view key, const char* def,
                       QWidget* parent) {
  auto* edit = new QLineEdit(Str(ReadSetting(key, def)), parent);
  edit->setObjectName(name);
  edit->setAccessibleName(label);
  // Two digits are enough for the upper limit of 60. Values such as 0 or 75 can still be typed;
  // RecordingValueText deals with them on confirmation.
  AcceptDigitsOnly(edit, 2);
  return edit;
}

}  // namespace

// The text goes through an integer and back, so what is stored is a plain number: "24" stays "24",
// and an empty field with def 20 becomes "20".
std::string RecordingValueText(const QString& typed, int def) {
  return std::to_string(
      ClampSettingInt(typed.trimmed().toStdString(), def, kMinRecordingValue, kMaxRecordingValue));
}

// Both pages are created and loaded whichever one is asked for, so the controls of the hidden page
// are never null. centreOn may be null and serves only to position the dialog.
THotKeyConfigForm::THotKeyConfigForm(Page page, QWidget* centreOn, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), page_(page), centreOn_(centreOn) {
  setObjectName(QStringLiteral("HotKeyConfigForm"));
  const QString caption = page == Page::HotKeys ? QStringLiteral("专用手写板快捷键设置") : QStringLiteral("高级选项");
  setWindowTitle(caption);
  setAccessibleName(caption);
  setModal(true);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(1, 1, 1, 1);
  outer->setSpacing(0);
  auto* strip = new TDialogTitleStrip(caption, this);
  TitleLabel = strip->Caption;
  ButtonClose = strip->ButtonClose;
  connect(strip, &TDialogTitleStrip::CloseClicked, this, &QDialog::reject);
  outer->addWidget(strip);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(16, 12, 16, 12);
  body->setSpacing(12);
  outer->addLayout(body);

  // The page tabs are hidden: a stack shows the one page.
  Pages = new QStackedWidget(this);
  Pages->setObjectName(QStringLiteral("PageControl"));
  auto* keysPage = new QWidget(Pages);
  keysPage->setObjectName(QStringLiteral("TabSheetHotKeys"));
  auto* keysForm = new QFormLayout(keysPage);
  cbHotkeyUp = TabletList(QStringLiteral("cbHotkeyUp"), QStringLiteral("手写板快捷键一(上键)"), keys::HotkeyUp, keysPage);
  cbHotkeyDown =
      TabletList(QStringLiteral("cbHotkeyDown"), QStringLiteral("手写板快捷键二(下键)"), keys::HotkeyDown, keysPage);
  keysForm->addRow(QStringLiteral("手写板快捷键一(上键)"), cbHotkeyUp);
  keysForm->addRow(QStringLiteral("手写板快捷键二(下键)"), cbHotkeyDown);
  Pages->addWidget(keysPage);

  auto* advancedPage = new QWidget(Pages);
  advancedPage->setObjectName(QStringLiteral("TabSheetAdvanced"));
  auto* advancedForm = new QFormLayout(advancedPage);
  EditScreenFPS = NumberField(QStringLiteral("EditScreenFPS"), QStringLiteral("屏幕帧率(fps)"), keys::ScreenFPS, "20",
                              advancedPage);
  EditCameraFPS = NumberField(QStringLiteral("EditCameraFPS"), QStringLiteral("摄像头帧率(fps)"), keys::CameraFPS, "20",
                              advancedPage);
  EditKeyFrame = NumberField(QStringLiteral("EditKeyFrame"), QStringLiteral("关键帧"), keys::KeyFrameInterval, "12",
                             advancedPage);
  EditKeyFrame->setToolTip(QStringLiteral("秒（1 - 60）"));
  EditScreenFPS->setToolTip(QStringLiteral("1 - 60"));
  EditCameraFPS->setToolTip(QStringLiteral("1 - 60"));
  advancedForm->addRow(QStringLiteral("屏幕帧率(fps)"), EditScreenFPS);
  advancedForm->addRow(QStringLiteral("摄像头帧率(fps)"), EditCameraFPS);
  advancedForm->addRow(QStringLiteral("关键帧"), EditKeyFrame);
  Pages->addWidget(advancedPage);
  // The indexes follow the order of the addWidget calls above: the keys page is 0 and the advanced
  // page 1. Swapping those calls would show the wrong page.
  Pages->setCurrentIndex(page == Page::HotKeys ? 0 : 1);
  body->addWidget(Pages);

  AddOkCancelRow(this, body, ButtonOK, ButtonCancel);
  connect(ButtonOK, &QPushButton::clicked, this, &THotKeyConfigForm::ButtonOKClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Closing a list hands the keyboard to the button row.
  for (QComboBox* list : {cbHotkeyUp, cbHotkeyDown})
    connect(list, &QComboBox::activated, ButtonOK, [this] { ButtonOK->setFocus(); });

  // The size must be settled before centring, which reads width() and height(). The stack asks for
  // the room of its larger page, even when that one is hidden.
  adjustSize();
  if (centreOn_) {
    const QRect c = centreOn_->frameGeometry();
    // With the other window centred at (960, 540), a dialog of 300 by 200 gets its top left corner
    // at (810, 440).
    move(c.center() - QPoint(width() / 2, height() / 2));
  }
}

void THotKeyConfigForm::ButtonOKClick() {
  if (page_ == Page::Advanced) {
    WriteSetting(keys::ScreenFPS, RecordingValueText(EditScreenFPS->text(), 20));
    WriteSetting(keys::CameraFPS, RecordingValueText(EditCameraFPS->text(), 20));
    WriteSetting(keys::KeyFrameInterval, RecordingValueText(EditKeyFrame->text(), 12));
  } else {
    // A list with nothing selected gives an empty text, so confirming replaces an unknown stored
    // name with an empty one.
    WriteSetting(keys::HotkeyUp, cbHotkeyUp->currentText().toStdString());
    WriteSetting(keys::HotkeyDown, cbHotkeyDown->currentText().toStdString());
  }
  // Accepting comes last, so code that reacts to the accepted dialog already reads the new
  // settings.
  accept();
}

// open() returns at once, so the dialog has to live on the heap and the delete-on-close attribute
// frees it. While shown this way it is modal to its parent window, in place of the
// application-wide modality set in the constructor.
THotKeyConfigForm* OpenHotKeyConfigForm(THotKeyConfigForm::Page page, QWidget* centreOn, QWidget* parent) {
  auto* form = new THotKeyConfigForm(page, centreOn, parent);
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->open();
  return form;
}

}  // namespace trv::shell
