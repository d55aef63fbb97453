/*
 * Runs the recorder's frameless main window: it builds the widget tree, ties a command table to
 * toolbar buttons and menus, and handles start-up, frame dragging, notices and closing. A click or
 * hot key triggers a command's action, whose stored handler runs if the action is enabled. User
 * and window events reach an application-wide filter, which queues one pass that asks the commands
 * again whether they are enabled or checked. Commands must be built before the buttons and menus
 * that look them up. Lesson and recording work is reached through hooks and a section host, and a
 * hook is tested for presence before it is called.
 */
#include "mainFormUnit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <mutex>

#include "DesktopToolsWiring.h"

#include "VideoPlayerUnit.h"
#include "FlashButtonStyle.h"
#include "HotKeyTable.h"
#include "Paths.h"
#include "PictureDrop.h"
#include "SettingsUnit.h"
#include "ShellIcons.h"
#include "StartupUnit.h"
#include "SystemMessageUnit.h"
#include "UpdateNewThreadUnit.h"
#include "WaitPumping.h"
#include "XKeyGrab.h"

namespace trv::shell {
namespace {

using Id = TCommandId;

// Settings colours hold blue in the high byte and red in the low one: 249 * 65536 + 232 * 256 +
// 217 = 16378073.
const QColor kFormColor(217, 232, 249);  // 16378073 as a settings colour value
constexpr int kTopToolbarHeight = 34;
constexpr int kLeftToolbarWidth = 64;
constexpr int kBottomToolbarHeight = 33;
constexpr int kFlyoutWidth = 64;
// Delay between the first showing of the window and StartTimerTick.
constexpr int kStartTimerMs = 1000;
// Lower bounds handed to ResizeByGrip and ResizeByZone; they are not set as the widget's own
// minimum size.
constexpr int kMinWidth = 640;
constexpr int kMinHeight = 400;

// The length is passed on explicitly because a string_view need not end in a null character.
QString Str(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A corner zone yields its two adjoining edges, the form startSystemResize expects. None yields an
// empty set. There is no default label, so a compiler can warn when a new zone is left out.
Qt::Edges EdgesOf(HitZone z) {
  switch (z) {
    case HitZone::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case HitZone::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    case HitZone::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case HitZone::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case HitZone::Top: return Qt::TopEdge;
    case HitZone::Left: return Qt::LeftEdge;
    case HitZone::Right: return Qt::RightEdge;
    case HitZone::Bottom: return Qt::BottomEdge;
    case HitZone::None: break;
  }
  return {};
}

Qt::CursorShape CursorOf(HitZone z) {
  switch (z) {
    case HitZone::TopLeft:
    case HitZone::BottomRight: return Qt::SizeFDiagCursor;
    case HitZone::TopRight:
    case HitZone::BottomLeft: return Qt::SizeBDiagCursor;
    case HitZone::Top:
    case HitZone::Bottom: return Qt::SizeVerCursor;
    case HitZone::Left:
    case HitZone::Right: return Qt::SizeHorCursor;
    case HitZone::None: break;
  }
  return Qt::ArrowCursor;
}

// Mouse tracking delivers moves with no button held, which HandleFrameMove needs to show the
// resize cursors. The background fill makes the palette colour set later visible.
QWidget* MakeBar(QWidget* parent, const char* name) {
  auto* bar = new QWidget(parent);
  bar->setObjectName(QLatin1String(name));
  bar->setAutoFillBackground(true);
  bar->setMouseTracking(true);
  return bar;
}

// A colour swatch must keep its colour while its command is disabled.
QIcon SamePictureWhenDisabled(const QPixmap& pm) {
  QIcon icon(pm);
  // Without a picture of its own for the disabled state, Qt would derive a greyed one from the
  // normal pixmap.
  icon.addPixmap(pm, QIcon::Disabled);
  return icon;
}

}  // namespace

// A flyout tool panel: a title strip with a close picture over a grid of picture buttons.
// Pressing on the panel or its strip drags it inside the main window.
class TFlyoutPanel : public QWidget {
 public:
  // The panel starts hidden, and its close button does nothing until BuildFlyouts connects it. The
  // strip, label and grid belong to the panel through Qt's parent chain.
  TFlyoutPanel(QWidget* parent, const QString& name, const QString& title) : QWidget(parent) {
    setObjectName(name);
    setAccessibleName(title);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(236, 243, 252));
    setPalette(pal);
    setFixedWidth(kFlyoutWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 3);
    outer->setSpacing(2);
    auto* strip = new QWidget(this);
    strip->setObjectName(name + QStringLiteral("Title"));
    strip->setAutoFillBackground(true);
    QPalette sp = strip->palette();
    sp.setColor(QPalette::Window, QColor(170, 200, 235));
    strip->setPalette(sp);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(3, 1, 1, 1);
    auto* label = new QLabel(title, strip);
    // Presses on the caption fall through to the strip, which does not handle them, so they travel
    // on to the panel and start a drag.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    stripLayout->addWidget(label);
    close_ = new QToolButton(strip);
    close_->setIcon(ShellIcon(QStringLiteral("close")));
    close_->setIconSize(QSize(12, 12));
    close_->setAutoRaise(true);
    close_->setAccessibleName(QStringLiteral("关闭") + title);
    close_->setToolTip(QStringLiteral("关闭"));
    stripLayout->addWidget(close_);
    outer->addWidget(strip);
    body_ = new QGridLayout;
    body_->setContentsMargins(2, 0, 2, 0);
    body_->setSpacing(2);
    outer->addLayout(body_);
    hide();
  }
  QToolButton* CloseButton() const { return close_; }
  // Picture buttons fill two columns; wide controls take a row of their own below them.
  void AddButton(QToolButton* b) {
    // row_ and column_ name the next free cell. Eight buttons fill rows 0 to 3 and leave row 4,
    // column 0 free.
    body_->addWidget(b, row_, column_);
    column_ = 1 - column_;
    if (column_ == 0) ++row_;
  }
  void AddWide(QWidget* w) {
    // A half-filled row is closed first so that the wide control does not cover a button. After
    // the nine shape buttons the next cell is row 4, column 1, so the first wide control goes to
    // row 5.
    if (column_ == 1) {
      column_ = 0;
      ++row_;
    }
    body_->addWidget(w, row_++, 0, 1, 2);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    dragging_ = true;
    // The cursor is global while pos() is relative to the main window. The difference still works
    // in mouseMoveEvent, because it stays constant as long as the main window itself does not
    // move.
    offset_ = e->globalPosition().toPoint() - pos();
    raise();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (dragging_ && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - offset_);
  }
  void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

 private:
  QToolButton* close_;
  QGridLayout* body_;
  // Next free cell of body_, advanced by AddButton and AddWide.
  int row_ = 0;
  int column_ = 0;
  bool dragging_ = false;
  QPoint offset_;
};

// The size grip at the right end of the bottom toolbar: the window's bottom-right corner
// follows the cursor while the left button is held.
class TSizeGrip : public QWidget {
 public:
  // form_ is borrowed: the grip is a descendant of that window and goes with it.
  explicit TSizeGrip(TmainForm* form, QWidget* parent) : QWidget(parent), form_(form) {
    setObjectName(QStringLiteral("SizeGrip"));
    setAccessibleName(QStringLiteral("调整窗口大小"));
    setToolTip(QStringLiteral("调整窗口大小"));
    setFixedSize(24, 24);
    setCursor(Qt::SizeFDiagCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    ShellIcon(QStringLiteral("grip")).paint(&p, rect());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton)) return;
    const QPoint c = e->globalPosition().toPoint();
    // The new size comes from the window's present geometry and the cursor's global position, so
    // the grip keeps no state from the press. Only width and height of the result are used, and
    // the top-left corner stays put.
    const QRect g = form_->geometry();
    const Geometry next = ResizeByGrip({g.x(), g.y(), g.width(), g.height()}, c.x(), c.y(), kMinWidth, kMinHeight);
    // Painting is held back during the resize; switching updates on again schedules one repaint.
    form_->setUpdatesEnabled(false);
    form_->resize(next.width, next.height);
    form_->setUpdatesEnabled(true);
  }

 private:
  TmainForm* form_;
};

TmainForm::TmainForm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("TmainForm"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kFormColor);
  setPalette(pal);
  setMouseTracking(true);


  // The order matters. Buttons and menus look up actions made by BuildCommands, the flyouts'
  // openers look up buttons made by BuildLayout, and the section host needs the list and dock
  // panel from there. SetCommand also runs a full update pass at once, so whatever the enabled
  // tests read must already exist.
  BuildCommands();
  BuildLayout();
  BuildFlyouts();
  BuildMenus();
  sections_ = std::make_unique<PlainSectionHost>(lbPagesList_, dockPanel_);
  ApplyBuiltInCommands();
  RegisterHotKeys();

  const QString title = ApplicationTitle();
  // The title is exactly the application title; Qt would otherwise append the program name.
  QApplication::setApplicationDisplayName(QString());
  setWindowTitle(title);
  setAccessibleName(title);
  titleLabel_->setText(title);
  // The title strip keeps this height: a lesson's name in Chinese is drawn with a taller fallback
  // font, and a taller strip would move the canvas under the teacher's pen.
  titleLabel_->setFixedHeight(titleLabel_->sizeHint().height());
  setAcceptDrops(true);
  setWindowIcon(ShellIcon(QStringLiteral("app")));
  PlaceOnWorkArea();
  BuildTray();

  qApp->installEventFilter(this);
  // A single-shot timer of zero length gathers any number of CommandsChanged calls into one
  // UpdateCommands on the next turn of the event loop. Ten events in a row cost one pass.
  commandPass_ = new QTimer(this);
  commandPass_->setSingleShot(true);
  commandPass_->setInterval(0);
  connect(commandPass_, &QTimer::timeout, this, &TmainForm::UpdateCommands);
  // Addresses offered by the menus are settings; the store calls from whichever thread wrote.
  settingsListener_ = SubscribeSettings([this](std::string_view) {
    // Queued because CommandsChanged starts a QTimer, which may only be started from the thread it
    // lives in.
    QMetaObject::invokeMethod(this, &TmainForm::CommandsChanged, Qt::QueuedConnection);
  });
  // Another copy of the program (or the updater) replaces the settings file: the folder's
  // change makes the store look again and announce what changed.
  auto* settingsWatch = new QFileSystemWatcher(this);
  // Watching the folder survives a replacement of the settings file; QFileSystemWatcher stops
  // watching a file once it is renamed or removed. No watch is set when the folder does not exist.
  if (const QString folder = Str(platform::ConfigFolder()); QFileInfo(folder).isDir()) settingsWatch->addPath(folder);
  connect(settingsWatch, &QFileSystemWatcher::directoryChanged, this, [] { RefreshSettings(); });
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TmainForm::CommandsChanged);
  startTimer_ = new QTimer(this);
  startTimer_->setSingleShot(true);
  startTimer_->setInterval(kStartTimerMs);
  connect(startTimer_, &QTimer::timeout, this, &TmainForm::StartTimerTick);
  UpdateCommands();

  // The start-up update check runs once per run, on the first showing of the window.
  auto* updateCheck = new update::TUpdateNewThread(
      {[this] { return IsRecordingActive(); }, [this](const QString& text) { ShowSystemMessage(text); },
       [this] {
         raise();
         activateWindow();
       },
       [](const QString& url) { return OpenInBrowser(url); },
       [this] {
         // Handing over to the updater ends the program without the "quit?" question.
         closeConfirmed_ = true;
         QCoreApplication::exit(0);
       },
       title},
      QCoreApplication::applicationDirPath(), this);
  updateCheck->setObjectName(QStringLiteral("TUpdateNewThread"));
  // The lambda holds a plain pointer. The checker is a child of this window, so it lives as long
  // as the hooks are of use.
  hooks_.startUpdateCheck = [updateCheck] { updateCheck->Start(); };
}

TmainForm::~TmainForm() {
  // The listener captures this, so it has to be gone before the object is.
  UnsubscribeSettings(settingsListener_);
  // Deleting the notices and the splash window below can raise Hide events, and eventFilter would
  // react to them in the middle of destruction.
  qApp->removeEventFilter(this);
  if (keyGrab_) keyGrab_->UngrabAll();
  // Notices and the splash window are created without this window as parent, so Qt does not delete
  // them with it. The null tests skip those already gone.
  for (auto& n : notices_)
    if (n) delete n.data();
  if (splash_) delete splash_.data();
}

// ---------------------------------------------------------------- command table

void TmainForm::AddCommand(const TCommandRow& row) {
  // Fills the slot of commands_ that the row's id points to. Ordinary commands get only an action
  // here and wait for SetCommand; rows with a target are complete after this call.
  const QString text = QString::fromUtf8(row.text);
  const QString hint = QString::fromUtf8(row.hint);
  // A picture-only command still needs a text: it is what menus and screen readers show.
  auto* a = new QAction(row.icon[0] ? ShellIcon(QString::fromUtf8(row.icon)) : QIcon(), text.isEmpty() ? hint : text, this);
  a->setObjectName(QLatin1String(row.name));
  if (!hint.isEmpty()) a->setToolTip(hint);
  // Stays disabled until a handler is registered and an update pass finds its enabled test true.
  a->setEnabled(false);
  Command& cmd = commands_[static_cast<size_t>(row.id)];
  cmd.action = a;
  const TCommandId id = row.id;
  // The slot is looked up at trigger time, so SetCommand can replace the handler later without
  // connecting again.
  connect(a, &QAction::triggered, this, [this, id] {
    const Command& c = commands_[static_cast<size_t>(id)];
    if (c.execute && c.action->isEnabled()) c.execute();
  });
  // A menu entry with its own caption for a command that lives elsewhere.
  if (const TCommandId target = row.target; target != kNoCommand) {
    // The target is resolved when the entry is used, not here, because its own row may come later
    // in the table. Going through the target's action keeps one handler for both captions.
    cmd.execute = [this, target] {
      if (QAction* t = Action(target); t->isEnabled()) t->trigger();
    };
    cmd.enabled = [this, target] { return Action(target)->isEnabled(); };
    cmd.registrations = 1;
  }
}

// The id indexes commands_ directly, so it must belong to a real command. The overload taking a
// name returns null for an unknown name instead.
QAction* TmainForm::Action(TCommandId id) const { return commands_[static_cast<size_t>(id)].action; }

QAction* TmainForm::Action(const QString& name) const {
  const TCommandId id = CommandByName(name.toStdString());
  return id == kNoCommand ? nullptr : Action(id);
}

void TmainForm::SetCommand(TCommandId id, std::function<void()> execute, std::function<bool()> enabled,
                           std::function<bool()> checked) {
  // Replaces all three handlers together, so an omitted checked test also removes an earlier one.
  // A command without an enabled test stays disabled. Every call runs a complete update pass,
  // which means the tests of commands registered earlier are called as well.
  Command& c = commands_[static_cast<size_t>(id)];
  c.execute = std::move(execute);
  c.enabled = std::move(enabled);
  c.checked = std::move(checked);
  // Only commands with a checked test show a check mark; the others behave as plain push actions.
  c.action->setCheckable(bool(c.checked));
  ++c.registrations;
  UpdateCommands();
}

int TmainForm::Registrations(TCommandId id) const { return commands_[static_cast<size_t>(id)].registrations; }

void TmainForm::UpdateCommands() {
  // Menu entries follow the commands they run, so those go first.
  for (bool entries : {false, true})
    for (const TCommandRow& row : CommandTable()) {
      // The first round takes rows without a target and the second those with one. An entry copies
      // its target's enabled state, so the reverse order would show the state of the previous
      // pass.
      if ((row.target != kNoCommand) != entries) continue;
      const Command& c = commands_[static_cast<size_t>(row.id)];
      c.action->setEnabled(c.enabled ? c.enabled() : false);
      // Triggering a checkable QAction flips its mark by itself, so the mark is set back to what
      // the test reports. setChecked does not emit triggered, so no handler runs from here.
      if (c.checked) c.action->setChecked(c.checked());
    }
  const bool doc = hooks_.documentShown && hooks_.documentShown();
  // isVisibleTo answers for the bar's own state even while the window is hidden or minimized.
  // setVisible is called only on a change, because showing or hiding is itself an event for which
  // eventFilter queues another pass.
  if (pptViewControlBar_ && pptViewControlBar_->isVisibleTo(bottomToolbar_) != doc) pptViewControlBar_->setVisible(doc);
}

void TmainForm::CommandsChanged() {
  // A pass already waiting is left alone; restarting the timer would only push it back.
  if (!commandPass_->isActive()) commandPass_->start();
}

void TmainForm::BuildCommands() {
  // Sized once, before any row is added, so each id has a slot and references into the vector stay
  // valid.
  commands_.resize(static_cast<size_t>(TCommandId::Count));
  for (const TCommandRow& row : CommandTable()) AddCommand(row);
  // Values are settings colours with red in the low byte: 255 is pure red, 16711680 (255 * 65536)
  // is pure blue and 32768 (128 * 256) is a half-bright green. Each value also stays on its action
  // as data.
  const struct {
    TCommandId id;
    int32_t value;
  } swatches[] = {{Id::ColorRed, 255}, {Id::ColorBlue, 16711680}, {Id::ColorGreen, 32768}, {Id::ColorBlack, 0}};
  for (const auto& s : swatches) {
    QAction* a = Action(s.id);
    a->setData(s.value);
    a->setIcon(SamePictureWhenDisabled(ColorSwatch(ColorFromWinValue(s.value))));
  }
  UpdatePenPictures(ReadPenColor(), ReadPenSize());
}

// The caller passes the new values, so the pictures can change without reading the settings again.
void TmainForm::UpdatePenPictures(int32_t penColor, int penSize) {
  Action(Id::ColorMore)->setIcon(SamePictureWhenDisabled(ColorSwatch(ColorFromWinValue(penColor))));
  Action(Id::PenSize)->setIcon(SamePictureWhenDisabled(PenSizeBar(penSize)));
}

// Creates a button driven by the command's action: text, picture, enabled state and clicks come
// from it. Without pictureOnly the button shows its text, beside the picture if the action has one
// at this moment.
QToolButton* TmainForm::AddButton(QWidget* bar, TCommandId id, bool pictureOnly) {
  QAction* a = Action(id);
  auto* b = new QToolButton(bar);
  b->setDefaultAction(a);
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::NoFocus);
  b->setToolButtonStyle(pictureOnly ? Qt::ToolButtonIconOnly
                                    : (a->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon));
  // The first three characters of the action's name are replaced, so a name such as actPen would
  // give buttonPen.
  const QString button = QStringLiteral("button") + a->objectName().mid(3);
  b->setObjectName(button);
  // The caption, or the hint where the button shows only a picture.
  b->setAccessibleName(pictureOnly ? a->toolTip() : a->text());
  // The key is the action's name, not the button's, so buttons can be renamed later and still be
  // found. A second button for the same command would take over the entry.
  buttons_.insert(a->objectName(), b);
  if (bar->layout()) bar->layout()->addWidget(b);
  return b;
}

// Yields null for a name that has no button.
QToolButton* TmainForm::Button(const QString& actionName) const { return buttons_.value(actionName); }

QToolButton* TmainForm::Button(TCommandId id) const { return Button(Action(id)->objectName()); }

QWidget* TmainForm::Flyout(const QString& name) const { return flyouts_.value(name); }

// The top toolbar spans the window. Below it the left toolbar stands beside dockPanelMaster_,
// which stacks the title strip, the canvas area and the bottom toolbar.
void TmainForm::BuildLayout() {
  auto* outer = new QVBoxLayout(this);
  // A small window clips its toolbars rather than refusing to get smaller.
  outer->setSizeConstraint(QLayout::SetNoConstraint);
  // The margin leaves a border of the bare form around its children, where the window itself gets
  // the mouse for resizing at the edges.
  outer->setContentsMargins(2, 2, 2, 2);
  outer->setSpacing(0);

  const QColor barColor(200, 220, 244);
  auto paintBar = [&](QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, barColor);
    w->setPalette(p);
    w->installEventFilter(this);
  };

  topToolbar_ = MakeBar(this, "ToolBarTop");
  topToolbar_->setFixedHeight(kTopToolbarHeight);
  paintBar(topToolbar_);
  auto* top = new QHBoxLayout(topToolbar_);
  top->setContentsMargins(6, 2, 6, 2);
  top->setSpacing(1);
  AddButton(topToolbar_, Id::MouseDefault, true);
  for (TCommandId n : {Id::PageDrag, Id::Pen, Id::Highlighter, Id::Eraser, Id::AreaEraser, Id::ClearScreen,
                        Id::Undo, Id::Redo, Id::PenSize})
    AddButton(topToolbar_, n);
  for (TCommandId n : {Id::ColorRed, Id::ColorBlue, Id::ColorGreen, Id::ColorBlack})
    AddButton(topToolbar_, n, true);
  for (TCommandId n : {Id::ColorMore, Id::AreaCopy}) AddButton(topToolbar_, n);
  for (TCommandId n : {Id::PastePicture, Id::DeleteObject}) AddButton(topToolbar_, n, true);
  AddButton(topToolbar_, Id::AreaMove);
  top->addStretch(1);
  AddButton(topToolbar_, Id::Options);
  AddButton(topToolbar_, Id::Menu)->setIcon(ShellIcon(QStringLiteral("menu")));
  AddButton(topToolbar_, Id::Minimize, true);
  AddButton(topToolbar_, Id::Close, true);
  // One size for the whole bar first, then the three exceptions; the other way round the loop
  // would overwrite them.
  for (QToolButton* b : topToolbar_->findChildren<QToolButton*>()) b->setIconSize(QSize(23, 15));
  Button(Id::MouseDefault)->setIconSize(QSize(20, 20));
  Button(Id::Minimize)->setIconSize(QSize(20, 20));
  Button(Id::Close)->setIconSize(QSize(20, 20));
  outer->addWidget(topToolbar_);

  auto* middle = new QHBoxLayout;
  middle->setSpacing(0);
  outer->addLayout(middle, 1);

  leftToolbar_ = MakeBar(this, "ToolBarLeft");
  leftToolbar_->setFixedWidth(kLeftToolbarWidth);
  paintBar(leftToolbar_);
  auto* left = new QVBoxLayout(leftToolbar_);
  left->setContentsMargins(2, 6, 2, 6);
  left->setSpacing(2);
  for (TCommandId n : {Id::Select, Id::LinesPanel, Id::ShapesPanel, Id::AidsPanel, Id::InsertPanel, Id::Text,
                        Id::LayersPanel, Id::Picture, Id::SnapShot, Id::HighCamera, Id::Resources}) {
    QToolButton* b = AddButton(leftToolbar_, n);
    // The width is the toolbar's 64 pixels less its side margins of 2 each, which gives 60.
    b->setFixedSize(kLeftToolbarWidth - 4, 40);
  }
  left->addStretch(1);
  middle->addWidget(leftToolbar_);

  dockPanelMaster_ = new QWidget(this);
  dockPanelMaster_->setObjectName(QStringLiteral("DockPanelMaster"));
  auto* master = new QVBoxLayout(dockPanelMaster_);
  master->setContentsMargins(0, 0, 0, 0);
  master->setSpacing(0);
  middle->addWidget(dockPanelMaster_, 1);

  dockPanelParent_ = new QWidget(dockPanelMaster_);
  dockPanelParent_->setObjectName(QStringLiteral("DockPanelParent"));
  auto* parentGrid = new QGridLayout(dockPanelParent_);
  parentGrid->setContentsMargins(0, 0, 0, 0);
  parentGrid->setSpacing(0);
  dockPanelParentTop_ = new QWidget(dockPanelParent_);
  dockPanelParentTop_->setObjectName(QStringLiteral("DockPanelParentTop"));
  auto* topSpacer = new QHBoxLayout(dockPanelParentTop_);
  topSpacer->setContentsMargins(8, 2, 8, 2);
  auto* appIcon = new QLabel(dockPanelParentTop_);
  appIcon->setPixmap(ShellIcon(QStringLiteral("app")).pixmap(22, 22));
  topSpacer->addWidget(appIcon);
  titleLabel_ = new QLabel(dockPanelParentTop_);
  titleLabel_->setObjectName(QStringLiteral("TitleLabel"));
  QFont tf = titleLabel_->font();
  tf.setPixelSize(19);
  tf.setBold(true);
  titleLabel_->setFont(tf);
  titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  topSpacer->addWidget(titleLabel_);
  topSpacer->addStretch(1);
  dockPanelParentLeft_ = new QWidget(dockPanelParent_);
  dockPanelParentLeft_->setObjectName(QStringLiteral("DockPanelParentLeft"));
  // Takes no room at this width, so dockPanel_ fills the whole row under the title strip.
  dockPanelParentLeft_->setFixedWidth(0);
  dockPanel_ = new QWidget(dockPanelParent_);
  dockPanel_->setObjectName(QStringLiteral("DockPanel"));
  dockPanel_->setAccessibleName(QStringLiteral("DockPanel"));
  dockPanel_->setAutoFillBackground(true);
  QPalette dp = dockPanel_->palette();
  // Until the whiteboard shows its canvas colour here.
  dp.setColor(QPalette::Window, ColorFromWinValue(ReadCanvasBGColor()));
  dockPanel_->setPalette(dp);
  parentGrid->addWidget(dockPanelParentTop_, 0, 0, 1, 2);
  parentGrid->addWidget(dockPanelParentLeft_, 1, 0);
  parentGrid->addWidget(dockPanel_, 1, 1);
  // Row 1 and column 1 take all surplus space, so the canvas grows with the window while the title
  // strip keeps its height.
  parentGrid->setRowStretch(1, 1);
  parentGrid->setColumnStretch(1, 1);
  master->addWidget(dockPanelParent_, 1);

  bottomToolbar_ = MakeBar(dockPanelMaster_, "ToolBarBottom");
  bottomToolbar_->setFixedHeight(kBottomToolbarHeight);
  paintBar(bottomToolbar_);
  auto* bottom = new QHBoxLayout(bottomToolbar_);
  bottom->setContentsMargins(6, 1, 0, 1);
  bottom->setSpacing(1);
  for (TCommandId n : {Id::NewLesson, Id::InsertPointView, Id::Background, Id::Webcam, Id::ScreenPen,
                        Id::BeginClassRoom})
    AddButton(bottomToolbar_, n);
  QToolButton* recordOptions = AddButton(bottomToolbar_, Id::RecordOptions, true);
  recordOptions->setArrowType(Qt::DownArrow);
  recordOptions->setFixedWidth(16);
  // These names replace the ones AddButton derived. Lookups through Button are not affected, since
  // they go by the action's name.
  Button(Id::BeginClassRoom)->setObjectName(QStringLiteral("buttonBeginClassRoom"));
  Button(Id::RecordOptions)->setObjectName(QStringLiteral("buttonRecordScreen"));
  AddButton(bottomToolbar_, Id::PauseResume)->setObjectName(QStringLiteral("buttonPauseResume"));
  AddButton(bottomToolbar_, Id::Play);
  bottom->addStretch(1);
  pptViewControlBar_ = new QWidget(bottomToolbar_);
  pptViewControlBar_->setObjectName(QStringLiteral("pptViewControlBar"));
  auto* ppt = new QHBoxLayout(pptViewControlBar_);
  ppt->setContentsMargins(0, 0, 0, 0);
  ppt->setSpacing(1);
  for (TCommandId n : {Id::PPTPrevious, Id::PPTNext, Id::PPTPages}) AddButton(pptViewControlBar_, n);
  Button(Id::PPTPrevious)->setObjectName(QStringLiteral("ButtonPPTPrevious"));
  Button(Id::PPTNext)->setObjectName(QStringLiteral("ButtonPPTNext"));
  Button(Id::PPTPages)->setObjectName(QStringLiteral("SpeedButton20"));
  // Hidden until an update pass finds that documentShown reports true.
  pptViewControlBar_->hide();
  bottom->addWidget(pptViewControlBar_);
  for (TCommandId n : {Id::PrevSection, Id::NextSection, Id::SectionManager})
    AddButton(bottomToolbar_, n);
  Button(Id::InsertPointView)->setObjectName(QStringLiteral("ButtonInsertPPT"));
  sizeGrip_ = new TSizeGrip(this, bottomToolbar_);
  bottom->addWidget(sizeGrip_, 0, Qt::AlignBottom);
  master->addWidget(bottomToolbar_);

  // Not placed in any layout and kept hidden; it is handed to the section host together with
  // dockPanel_.
  lbPagesList_ = new QListWidget(this);
  lbPagesList_->setObjectName(QStringLiteral("lbPagesList"));
  lbPagesList_->hide();
}

// Each table row gives a panel, the command that opens it and the buttons inside. The array is
// local, so anything a handler needs later is copied out of it.
void TmainForm::BuildFlyouts() {
  struct Panel {
    const char* name;
    const char* title;
    TCommandId opener;
    std::vector<TCommandId> buttons;
  };
  const Panel panels[] = {
      {"LinesPanel", "线条", Id::LinesPanel,
       {Id::LineStraight, Id::LineVertical, Id::LineHorizontal, Id::LineDoubleArrow, Id::LineArrow, Id::LineWave,
        Id::CurveBend, Id::CurveSmooth}},
      {"ShapesPanel", "图形", Id::ShapesPanel,
       {Id::Rectangle, Id::Ellipse, Id::RoundRect, Id::Square, Id::Circle, Id::Quadrilateral, Id::Triangle,
        Id::IsoscelesTriangle, Id::Polygon}},
      {"AidsPanel", "教具", Id::AidsPanel,
       {Id::Ruler, Id::SetSquare30, Id::SetSquare45, Id::Protractor, Id::AngleGauge, Id::Compass,
        Id::InsertPoint, Id::Curtain, Id::Spotlight, Id::Magnifier, Id::Clock, Id::Stopwatch, Id::CountDown,
        Id::Calculator}},
      {"InsertPanel", "插入", Id::InsertPanel,
       {Id::InsertPPT, Id::Equation, Id::InsertFlash, Id::Video, Id::Attachment, Id::Music}},
      {"LayersPanel", "图层", Id::LayersPanel,
       {Id::BringForward, Id::SendBackward, Id::BringToFront, Id::SendToBack, Id::AlignLeft, Id::AlignRight,
        Id::AlignTop, Id::AlignBottom, Id::CenterVertical, Id::CenterHorizontal, Id::DistributeHorizontal,
        Id::DistributeVertical, Id::ObjectCopy, Id::ObjectPaste, Id::ObjectDelete}},
  };
  for (const Panel& p : panels) {
    auto* panel = new TFlyoutPanel(this, QLatin1String(p.name), QString::fromUtf8(p.title));
    for (TCommandId n : p.buttons) {
      QToolButton* b = AddButton(panel, n, true);
      b->setIconSize(QSize(22, 22));
      // TmainForm::AddButton has just put the button into the panel's outer layout; adding it to
      // the grid moves it there.
      panel->AddButton(b);
    }
    flyouts_.insert(QLatin1String(p.name), panel);
    const QString name = QLatin1String(p.name);
    // polygonVertexList_ and shapeFill_ are created after this loop, which works because the
    // handler reads them only on a click. Closing the shapes panel by its button also resets these
    // two, while hiding it through its opener leaves them as they are.
    connect(panel->CloseButton(), &QToolButton::clicked, this, [this, name, panel] {
      panel->hide();
      if (name == QLatin1String("ShapesPanel")) {
        polygonVertexList_->hide();
        shapeFill_->setChecked(false);
      }
    });
    // Copied because the handler outlives the panels array.
    const TCommandId opener = p.opener;
    SetCommand(opener, [this, name, opener] { ToggleFlyout(name, Button(opener)); }, [] { return true; });
  }

  // Without a hint the curve buttons still need names for screen readers.
  Button(Id::CurveBend)->setAccessibleName(QStringLiteral("弧线"));
  Button(Id::CurveSmooth)->setAccessibleName(QStringLiteral("曲线"));

  // The cast holds because flyouts_ receives nothing but TFlyoutPanel objects, all from the loop
  // above.
  auto* shapes = static_cast<TFlyoutPanel*>(flyouts_.value(QStringLiteral("ShapesPanel")));
  polygonVertexList_ = new QListWidget(shapes);
  polygonVertexList_->setObjectName(QStringLiteral("PolygonVertexList"));
  polygonVertexList_->setAccessibleName(QStringLiteral("多边形"));
  for (int n = 3; n <= 9; ++n) {
    auto* item = new QListWidgetItem(QStringLiteral("%1 边形").arg(n), polygonVertexList_);
    item->setData(Qt::UserRole, n);  // the number of corners the whiteboard draws
  }
  // This entry carries no corner number, so its user data is invalid and converts to 0, unlike the
  // 3 to 9 of the entries before it.
  polygonVertexList_->addItem(QStringLiteral("取消"));
  // Room for eight rows of 17 pixels, seven polygons and the cancel entry, plus 4 for the frame:
  // 140 pixels.
  polygonVertexList_->setFixedHeight(8 * 17 + 4);
  polygonVertexList_->hide();
  shapes->AddWide(polygonVertexList_);
  auto* opacity = shapeOpacity_ = new QSpinBox(shapes);
  opacity->setObjectName(QStringLiteral("SpinOpacity"));
  opacity->setAccessibleName(QStringLiteral("透明度"));
  opacity->setToolTip(QStringLiteral("透明度"));
  opacity->setRange(10, 255);
  opacity->setSingleStep(10);
  opacity->setValue(255);
  shapes->AddWide(opacity);
  auto* fill = shapeFill_ = new QCheckBox(QStringLiteral("填 充"), shapes);
  fill->setObjectName(QStringLiteral("CheckBoxFill"));
  shapes->AddWide(fill);
  QToolButton* layers = AddButton(shapes, Id::ShapesLayers);
  shapes->AddWide(layers);
  // Opens the same panel as the left toolbar's layers button and uses that button as the anchor,
  // so the panel appears in the same place from either command.
  SetCommand(
      Id::ShapesLayers, [this] { ToggleFlyout(QStringLiteral("LayersPanel"), Button(Id::LayersPanel)); },
      [] { return true; });
}

// Shows a hidden panel or hides a visible one. An unknown panel name or a missing button leaves
// everything unchanged.
void TmainForm::ToggleFlyout(const QString& name, QToolButton* from) {
  QWidget* panel = flyouts_.value(name);
  if (!panel || !from) return;
  if (panel->isVisible()) {
    panel->hide();
    return;
  }
  // Only the height of the opener's lower edge is used; the panel itself goes to the window's left
  // edge.
  const QPoint below = from->mapTo(this, QPoint(0, from->height()));
  // The wanted size can change while the panel is hidden, for example when the polygon list is
  // shown or hidden, so it is fitted before each showing.
  panel->adjustSize();
  panel->move(0, below.y());
  panel->show();
  panel->raise();
}

// The menus hold the same QAction objects as the toolbars, so captions and enabled states need no
// separate upkeep. pmMenus_ serves both the menu button and the tray icon.
void TmainForm::BuildMenus() {
  pmMenus_ = new QMenu(this);
  pmMenus_->setObjectName(QStringLiteral("pmMenus"));
  pmMenus_->addAction(Action(Id::BeginClassRoom));
  pmMenus_->addAction(Action(Id::PauseResume));
  pmMenus_->addSeparator();
  pmMenus_->addAction(Action(Id::MenuNewLesson));
  for (TCommandId n : {Id::OpenLesson, Id::SaveLesson, Id::SaveLessonAs}) pmMenus_->addAction(Action(n));
  pmMenus_->addAction(Action(Id::InsertPointView));
  pmMenus_->addAction(Action(Id::ExportPdf));
  pmMenus_->addAction(Action(Id::MenuScreenPen));
  QMenu* tools = pmMenus_->addMenu(QStringLiteral("工具"));
  tools->addAction(Action(Id::VideoEditor));
  tools->addAction(Action(Id::CaptureOptions));
  tools->addAction(Action(Id::LogoConfig));
  pmMenus_->addAction(Action(Id::MenuSetting));
  QMenu* help = pmMenus_->addMenu(QStringLiteral("帮助"));
  help->addAction(Action(Id::DownloadTabletDriver));
  help->addAction(Action(Id::DownloadPlayer));
  help->addAction(Action(Id::DownloadInk));
  pmMenus_->addAction(Action(Id::WebSite));
  pmMenus_->addSeparator();
  pmMenus_->addAction(Action(Id::Exit));
  // The menu shows the live state of the commands, not the last update pass.
  connect(pmMenus_, &QMenu::aboutToShow, this, &TmainForm::UpdateCommands);

  pmRecordOption_ = new QMenu(this);
  pmRecordOption_->setObjectName(QStringLiteral("pmRecordOption"));
  // Ticked and disabled, so the entry shows that the screen is recorded and cannot be switched
  // off.
  QAction* screen = recordScreenItem_ = pmRecordOption_->addAction(QStringLiteral("屏幕录制"));
  screen->setObjectName(QStringLiteral("ItemRecordScreen"));
  screen->setCheckable(true);
  screen->setChecked(true);
  screen->setEnabled(false);

  pmCamera_ = new QMenu(this);
  pmCamera_->setObjectName(QStringLiteral("pmCamera"));
  pmCamera_->addAction(Action(Id::MenuCameraSetting));
  pmCamera_->addAction(Action(Id::WebcamOpen));
}

void TmainForm::BuildTray() {
  // Without a system tray, tray_ is left unset, which is why closeEvent tests it.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = new QSystemTrayIcon(ShellIcon(QStringLiteral("app")), this);
  tray_->setToolTip(QStringLiteral("Mirevo菜单\n(单击显示)"));
  tray_->setContextMenu(pmMenus_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // Trigger is a plain click on the icon. showNormal brings the window back from the minimized
    // state before it is raised.
    if (r == QSystemTrayIcon::Trigger) {
      showNormal();
      raise();
      activateWindow();
    }
  });
  tray_->show();
}

// Commands that belong to the window itself.
void TmainForm::ApplyBuiltInCommands() {
  auto always = [] { return true; };
  // Commands that open a modal dialog run from the event loop, so whoever pressed the button
  // (a screen reader, a script) gets its answer before the dialog waits for the user.
  auto later = [this](std::function<void()> f) {
    // The function is copied into the wrapper, because the local one is gone by the time the event
    // loop calls it. Posting to this window also means a pending call is dropped if the window is
    // destroyed first.
    return [this, f] { QMetaObject::invokeMethod(this, f, Qt::QueuedConnection); };
  };
  // Close and Exit both end in close(), so the lesson check and the question in closeEvent apply
  // to either.
  SetCommand(Id::Close, later([this] { close(); }), always);
  SetCommand(Id::Exit, later([this] { close(); }), always);
  SetCommand(Id::Minimize, [this] { showMinimized(); }, always);
  SetCommand(Id::Menu, [this] { pmMenus_->popup(QCursor::pos()); }, always);
  SetCommand(Id::Play, later([this] { PlayLastRecording(); }), always);
  SetCommand(
      Id::RecordOptions,
      [this] {
        QToolButton* b = Button(Id::RecordOptions);
        // The button sits at the bottom of the window, so the menu is raised by its own height and
        // opens upwards from the button's top edge.
        pmRecordOption_->popup(b->mapToGlobal(QPoint(0, 0)) - QPoint(0, pmRecordOption_->sizeHint().height()));
      },
      [this] { return !Action(Id::PauseResume)->isEnabled(); });
  // The places are functions, not values, so each is worked out from where the window stands when
  // the function is called.
  desktop::TDesktopToolsHost tools;
  tools.currentSection = [this] { return CurrentSection(); };
  // The screen pen's toolbar opens below the top toolbar, 20 pixels in from the dock's right.
  tools.screenPenTopLeft = [this] {
    // With a 64 pixel left toolbar and a dock 1000 wide, x is 1000 + 64 - 330 - 20 = 714 from the
    // window's left edge. With the 34 pixel top toolbar, y is 68 from its top.
    return geometry().topLeft() + QPoint(dockPanel_->width() + leftToolbar_->width() - 330 - 20,
                                         2 * topToolbar_->height());
  };
  tools.dockTopLeft = [this] { return dockPanel_->mapToGlobal(QPoint(0, 0)); };
  tools.clockTopLeft = [this] { return dockPanelMaster_->mapToGlobal(QPoint(0, 0)); };
  tools.selectTool = [this] {
    if (QAction* a = Action(Id::Select); a && a->isEnabled()) a->trigger();
  };
  tools.focusMainWindow = [this] { activateWindow(); };
  // Registrations from the desktop tools come in through SetCommand without a checked test, so
  // these commands carry no check mark.
  desktop::AttachDesktopTools(
      tools, [this](TCommandId id, std::function<void()> e, std::function<bool()> en) { SetCommand(id, e, en); },
      this);
  // The editor is a program beside this one, started detached so that it can outlive the recorder.
  // isExecutable is false for a missing file as well, which leaves the command disabled.
  SetCommand(
      Id::VideoEditor,
      [] { QProcess::startDetached(QCoreApplication::applicationDirPath() + QStringLiteral("/vidkorr"), {}); },
      [] { return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/vidkorr")).isExecutable(); });
  const struct {
    TCommandId action;
    std::string_view key;
  } links[] = {{Id::DownloadTabletDriver, keys::TabletDriverAddress},
               {Id::DownloadPlayer, keys::PlayerAddress},
               {Id::DownloadInk, keys::InkDriverAddress}};
  for (const auto& l : links) {
    // Only the view is captured, so the key's text must outlive the commands, as the constants in
    // the table do. The enabled test reads the setting anew on each pass, so a new address takes
    // effect without a restart.
    const std::string_view key = l.key;
    SetCommand(l.action, [this, key] { OpenSettingAddress(key); },
               [key] { return !ReadSetting(key).empty(); });
  }
  // The address is read once, shown in the box and opened after the box closes, however it was
  // closed.
  SetCommand(
      Id::WebSite,
      later([this] {
        const QString site = Str(ReadSetting(keys::ProductWebSite));
        QMessageBox::information(this, QStringLiteral("软件网站"), site);
        OpenInBrowser(site);
      }),
      [] { return !ReadSetting(keys::ProductWebSite).empty(); });
  connect(Button(Id::Webcam), &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmCamera_->popup(Button(Id::Webcam)->mapToGlobal(p)); });
  // The button emits customContextMenuRequested only under this policy.
  Button(Id::Webcam)->setContextMenuPolicy(Qt::CustomContextMenu);
}

void TmainForm::OpenSettingAddress(std::string_view key) { OpenInBrowser(Str(ReadSetting(key))); }

// Takes the last recording if it still exists and otherwise asks for a file. The second test
// covers a cancelled dialog, which returns an empty name.
void TmainForm::PlayLastRecording() {
  QString file = hooks_.lastRecordingFile ? hooks_.lastRecordingFile() : QString();
  if (file.isEmpty() || !QFileInfo::exists(file)) {
    file = QFileDialog::getOpenFileName(this, ApplicationTitle(), Str(ReadSetting(keys::SaveAsDirectory)),
                                        QStringLiteral("视频文件 (*.flv *.mp4)"));
  }
  if (file.isEmpty() || !QFileInfo::exists(file)) return;
  // Our own player, as a tool window of its own at (20, 20).
  auto* player = new cameras::TVideoPlayerForm();
  player->setParent(this, Qt::Tool);  // goes with the main window
  player->OpenFile(file);
  player->move(20, 20);
  player->show();
}

// ---------------------------------------------------------------- start-up

void TmainForm::PlaceOnWorkArea() {
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect screenRect = s->geometry();
  const QRect work = s->availableGeometry();
  // Only a task bar at the bottom takes height away: left 0, top 0, full width.
  const int taskbar = std::max(0, screenRect.bottom() - work.bottom());
  setGeometry(screenRect.x(), screenRect.y(), screenRect.width(), screenRect.height() - taskbar);
}

void TmainForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (hooks_.startUpdateCheck) hooks_.startUpdateCheck();
  // Restoring the window from the tray or the minimized state can come here again, so the splash
  // window and the first sections are guarded.
  if (!firstShowDone_) {
    firstShowDone_ = true;
    splash_ = new TStartupForm;
    splash_->show();
    const bool frameExists = hooks_.recordingFrameExists && hooks_.recordingFrameExists();
    // Starting sections are made only when nothing is there yet; an existing recording frame or
    // existing sections are left untouched.
    if (!frameExists && sections_->SectionCount() == 0) {
      for (int n = 1; n <= 3; ++n)
        sections_->CreateSection(QStringLiteral("第 %1 节").arg(n), ColorFromWinValue(ReadCanvasBGColor()));
      // Sections 1 and 2 are each selected once before section 0 becomes the current one.
      for (int i = 1; i < sections_->SectionCount(); ++i) sections_->SelectSection(i);
      sections_->SelectSection(0);
      TFlashButtonStyle::Start(Button(Id::InsertPointView));
      startTimer_->start();
    } else {
      // No start-up tick comes to free the splash window: it goes with the next pass.
      splash_->deleteLater();
      startUpDone_ = true;
    }
  }
  raise();
  activateWindow();
}

void TmainForm::StartTimerTick() {
  raise();
  activateWindow();
  startTimer_->stop();
  // The destructor sets startUpDone_ on every way out of this method, including the early return
  // just below.
  struct Done {
    bool& flag;
    ~Done() { flag = true; }
  } done{startUpDone_};
  if (hooks_.recordingFrameExists && hooks_.recordingFrameExists()) return;
  if (hooks_.createRecordingFrame) {
    // Painting is held back so that the half-built frame does not show on the screen.
    setUpdatesEnabled(false);
    hooks_.createRecordingFrame();
    setUpdatesEnabled(true);
  }
  if (splash_) splash_->deleteLater();
  // The capture options open when no sound device has been chosen: the stored device id is empty
  // or blank and the index is "0", which is also what an unset index reads as.
  const std::string guid = ReadSetting(keys::CaptureDirectSoundGUID);
  const bool noMicrophone = guid.find_first_not_of(" \t") == std::string::npos &&
                            ReadSetting(keys::CaptureDirectSoundIndex, "0") == "0";
  if (noMicrophone && hooks_.openCaptureOptions) hooks_.openCaptureOptions();
  // Leaves the pen as the active tool, provided its command is enabled by now.
  if (QAction* pen = Action(Id::Pen); pen && pen->isEnabled()) pen->trigger();
}

void TmainForm::SetSectionHost(std::unique_ptr<SectionHost> host) {
  // A null host is ignored, so sections_ stays set after construction and is used without a test
  // elsewhere. Replacing the host destroys the previous one.
  if (host) sections_ = std::move(host);
}

QWidget* TmainForm::CurrentSection() const {
  // A negative index means that nothing is selected, so callers must be ready for null.
  const int i = sections_->SelectedSection();
  return i < 0 ? nullptr : sections_->SectionAt(i);
}

// The flag also keeps the toolbars from dragging the window during a recording and makes
// closeEvent stop the recording first.
void TmainForm::SetRecordingActive(bool active) {
  recording_ = active;
  CommandsChanged();
}

// ---------------------------------------------------------------- hot keys

void TmainForm::RegisterHotKeys() {
  // The grab object is created in any case, but keys are taken only under X11; on other platforms,
  // or if Open fails, no notifier exists and the hot keys stay silent.
  keyGrab_ = std::make_unique<platform::XKeyGrab>();
  if (QGuiApplication::platformName() != QLatin1String("xcb") || !keyGrab_->Open()) return;
  const uint16_t mods = platform::XKeyGrab::Control | platform::XKeyGrab::Alt | platform::XKeyGrab::Shift;
  // The settings name just the key. Control, Alt and Shift are required with it, so the defaults
  // are Ctrl+Alt+Shift+F11 and Ctrl+Alt+Shift+F12.
  hotKeyIds_[0] = keyGrab_->Grab(ReadSetting(keys::TabletHotKeyUp, "F11"), mods);
  hotKeyIds_[1] = keyGrab_->Grab(ReadSetting(keys::TabletHotKeyDown, "F12"), mods);
  // The presses come through the grab's own descriptor and not as Qt key events, so the notifier
  // wakes the event loop when there is something to read.
  keyNotifier_ = new QSocketNotifier(keyGrab_->Fd(), QSocketNotifier::Read, this);
  connect(keyNotifier_, &QSocketNotifier::activated, this, [this] {
    for (int id : keyGrab_->TakePressed()) {
      if (id == hotKeyIds_[0]) RunTabletHotKey(0);
      if (id == hotKeyIds_[1]) RunTabletHotKey(1);
    }
  });
}

void TmainForm::RunTabletHotKey(int which) {
  // 0 stands for the up key and anything else for the down key. The setting holds the name of the
  // command to run, which is separate from the setting for the key itself.
  const std::string name = ReadSetting(which == 0 ? keys::HotkeyUp : keys::HotkeyDown, "");
  const HotKeyCommand cmd = HotKeyCommandFor(name);
  if (!cmd.waits) return;
  // The state can change during the delay, so the document bar and the command's enabled state are
  // tested after it and not before.
  WaitPumping(kHotKeyDelayMs);
  if (!cmd.command) return;
  if (cmd.needsDocumentBar && !(pptViewControlBar_ && pptViewControlBar_->isVisible())) return;
  // Run directly because a queued pass may still be waiting, and isEnabled would then give an old
  // answer.
  UpdateCommands();
  if (QAction* a = Action(*cmd.command); a && a->isEnabled()) a->trigger();
}

void TmainForm::RestoreAfterScreenshot() {
  WaitPumping(300);
  showNormal();
  raise();
  activateWindow();
}

// ---------------------------------------------------------------- notices

void TmainForm::ShowSystemMessage(const QString& text, const QString& link) {
  // Shown once the current command has finished, like a posted message.
  QMetaObject::invokeMethod(
      this, [this, text, link] { ShowPreparedNotification(QStringLiteral("系统消息"), text, link); },
      Qt::QueuedConnection);
}

void TmainForm::CloseSystemMessages() {
  // Here the Closed connections stay in place, so a notice that reports its closing still gives
  // its slot back to cascade_.
  for (auto& n : notices_)
    if (n) n->close();
  notices_.clear();
}

// cascade_ chooses the slot and says whether the open notices must go first. The slot then fixes
// the position inside the work area, and the notice reports it back when it closes.
void TmainForm::ShowPreparedNotification(const QString& title, const QString& text, const QString& link) {
  const NotificationCascade::Placement place = cascade_.Next();
  if (place.closeOpenOnes) {
    for (auto& n : notices_)
      if (n) {
        // Disconnected first, because Next has already handed out a slot; a late Closed from an
        // old notice could free one that is in use again.
        n->disconnect(this);
        n->close();
      }
    notices_.clear();
  }
  auto* notice = new TSystemMessageForm(title, text, link, place.slot);
  connect(notice, &TSystemMessageForm::Closed, this, [this](int slot) { cascade_.Closed(slot); });
  connect(notice, &TSystemMessageForm::LinkClicked, this, [](const QString& l) { OpenInBrowser(l); });
  // Notices that have been deleted leave null entries behind, and these are dropped here so the
  // list does not grow.
  notices_.erase(std::remove_if(notices_.begin(), notices_.end(), [](const auto& p) { return p.isNull(); }),
                 notices_.end());
  notices_.emplace_back(notice);
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  // Without any screen a nominal area of 1024 by 768 still gives the notice a place.
  const QRect wa = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
  const Box b = NotificationCascade::Place(place.slot, {wa.x(), wa.y(), wa.width(), wa.height()});
  notice->Popup(QPoint(b.x, b.y));
  emit NotificationShown(text);
}

// ---------------------------------------------------------------- helpers

bool TmainForm::OpenInBrowser(const QString& url) {
  // An empty setting, an address without a scheme and one without a host all return false. QUrl
  // turns the scheme into lower case, so HTTP in capitals is accepted.
  const QUrl u(url, QUrl::StrictMode);
  // Only web addresses: anything else could open a local program or file.
  if (!u.isValid() || (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")) || u.host().isEmpty())
    return false;
  return QDesktopServices::openUrl(u);
}

// The result ends in a slash, so a file name can be appended directly. If the private folder
// cannot be made, the shared temporary root is returned instead, and that one is not removed at
// the end.
QString TmainForm::TempFolder() {
  // Private to this run and removed when the program ends.
  static QTemporaryDir dir(QString::fromStdString(platform::TempRoot()) + QStringLiteral("/trvRecorder-XXXXXX"));
  if (dir.isValid()) return dir.path() + QLatin1Char('/');
  return QString::fromStdString(platform::TempRoot()) + QLatin1Char('/');
}

// ---------------------------------------------------------------- input

void TmainForm::DropFiles(const QStringList& files) {
  // The section is fetched once, so all files of one drop go to the same section. Files that are
  // not droppable pictures are skipped without a message, and without a section nothing happens.
  QWidget* section = CurrentSection();
  if (!section) return;
  for (const QString& f : files)
    if (IsDroppablePicture(f.toStdString()) && hooks_.insertPicture) hooks_.insertPicture(section, f);
}

void TmainForm::dragEnterEvent(QDragEnterEvent* e) {
  // Accepts anything that carries addresses; which of them are local pictures is decided on the
  // drop.
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TmainForm::dropEvent(QDropEvent* e) {
  QStringList files;
  for (const QUrl& u : e->mimeData()->urls())
    if (u.isLocalFile()) files << u.toLocalFile();
  DropFiles(files);
  e->acceptProposedAction();
}

void TmainForm::wheelEvent(QWheelEvent* e) {
  QWidget* section = CurrentSection();
  if (!section) return;
  // Only the sign of the vertical turn counts: -120 passes -1 and +120 passes 1, one call per
  // event.
  sections_->SectionScroll(section, e->angleDelta().y() < 0 ? -1 : 1);
  e->accept();
}

void TmainForm::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The canvas is centred again for the current section only; before one is selected there is
  // nothing to do.
  if (QWidget* section = CurrentSection()) sections_->CenterCanvas(section);
}

// Returns true when the press starts a move or resize and must not reach the widget.
bool TmainForm::HandleFramePress(QWidget* source, QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return false;
  // In window coordinates the outer edges are recognised on a toolbar as well as on the bare
  // border.
  const QPoint p = source->mapTo(this, e->position().toPoint());
  const HitZone zone = HitTestZone(p.x(), p.y(), width(), height());
  const bool onToolbar = source == topToolbar_ || source == leftToolbar_ || source == bottomToolbar_;
  // Away from the edges only a toolbar can drag the window, and not while recording. Resizing at
  // the edges stays possible during a recording.
  if (zone == HitZone::None && (!onToolbar || recording_)) return false;
  QWindow* w = windowHandle();
  // The window system is asked first. When it takes over, the drag fields below stay at rest and
  // HandleFrameMove keeps treating moves as hovering.
  if (zone != HitZone::None) {
    if (w && w->startSystemResize(EdgesOf(zone))) return true;
  } else if (w && w->startSystemMove()) {
    return true;
  }
  // No window manager help: follow the mouse ourselves.
  dragZone_ = zone;
  dragMoving_ = zone == HitZone::None;
  dragStartCursor_ = e->globalPosition().toPoint();
  const QRect g = geometry();
  dragStartGeometry_ = {g.x(), g.y(), g.width(), g.height()};
  // Keeps the moves coming to this widget when the cursor leaves it; the release in eventFilter
  // gives the mouse back.
  source->grabMouse();
  return true;
}

bool TmainForm::HandleFrameMove(QWidget* source, QMouseEvent* e) {
  const QPoint p = source->mapTo(this, e->position().toPoint());
  // With no drag under way only the cursor shape is updated, and the event goes on to the widget.
  if (!dragMoving_ && dragZone_ == HitZone::None) {
    source->setCursor(CursorOf(HitTestZone(p.x(), p.y(), width(), height())));
    return false;
  }
  if (!(e->buttons() & Qt::LeftButton)) return false;
  // The distance is measured from where the drag began, not from the last move, so a resize
  // stopped at the minimum size picks up again exactly when the cursor comes back. A window that
  // began at x 100 stands at 130 after 30 pixels.
  const QPoint d = e->globalPosition().toPoint() - dragStartCursor_;
  if (dragMoving_) {
    move(dragStartGeometry_.x + d.x(), dragStartGeometry_.y + d.y());
  } else {
    const Geometry g = ResizeByZone(dragZone_, dragStartGeometry_, d.x(), d.y(), kMinWidth, kMinHeight);
    setGeometry(g.x, g.y, g.width, g.height);
  }
  return true;
}

// The filter sees every object of the application, the Qt Quick items inside web views among
// them; their classes live in libraries whose type information the sanitizer's vptr check cannot
// match, so the widget test is made here without that check.
__attribute__((no_sanitize("vptr"))) static QWidget* AsWidget(QObject* o) {
  return o && o->isWidgetType() ? static_cast<QWidget*>(o) : nullptr;
}

// The first switch only schedules a command pass; the second does the actual handling. Apart from
// the frame drag, events are passed on, so the widgets still receive them.
bool TmainForm::eventFilter(QObject* watched, QEvent* event) {
  QWidget* widget = AsWidget(watched);
  switch (event->type()) {
    // What the teacher did, and windows and panels coming and going, are what change the
    // commands' state; each is followed by one pass.
    case QEvent::MouseButtonRelease:
    case QEvent::KeyRelease:
    case QEvent::Drop:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Resize:
    case QEvent::WindowActivate:
      // Qt also delivers such events to window objects that are not widgets; those do not count.
      if (widget) CommandsChanged();
      break;
    default:
      break;
  }
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      // Only the form and its three bars take part, so the buttons on them keep their own presses.
      if (widget && (widget == this || widget == topToolbar_ || widget == leftToolbar_ || widget == bottomToolbar_))
        return HandleFramePress(widget, static_cast<QMouseEvent*>(event));
      break;
    case QEvent::MouseMove:
      if (widget && (widget == this || widget == topToolbar_ || widget == leftToolbar_ || widget == bottomToolbar_))
        return HandleFrameMove(widget, static_cast<QMouseEvent*>(event));
      break;
    case QEvent::MouseButtonRelease:
      // True only for a drag this window follows itself; one run by the window system leaves both
      // fields at rest, and its release passes normally.
      if (dragMoving_ || dragZone_ != HitZone::None) {
        dragMoving_ = false;
        dragZone_ = HitZone::None;
        if (widget) widget->releaseMouse();
        return true;
      }
      break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      // The main window sees keys first, but only keys meant for it: a key typed into a
      // dialog or a notice belongs to that window. Each key is handled once, at the widget
      // that received it first.
      if (!widget || widget->window() != this) break;
      // A key that a widget ignores is offered to its parents in turn and passes this filter each
      // time; comparing with the focus widget picks out the first of these deliveries.
      QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : this;
      if (widget != first) break;
      auto* key = static_cast<QKeyEvent*>(event);
      if (event->type() == QEvent::KeyPress) {
        // The key is not consumed, so the widget with the focus receives it too. Commands are
        // updated first because the clipboard or the selection may have changed since the last
        // pass.
        if (key->key() == Qt::Key_V && (key->modifiers() & Qt::ControlModifier)) {
          const QMimeData* m = QGuiApplication::clipboard()->mimeData();
          if (m && (m->hasImage() || m->hasUrls() || m->hasText())) {
            UpdateCommands();
            if (QAction* a = Action(Id::PastePicture); a->isEnabled()) a->trigger();
          }
        } else if (key->key() == Qt::Key_Delete) {
          UpdateCommands();
          if (QAction* a = Action(Id::DeleteObject); a->isEnabled()) a->trigger();
        }
      } else if (!key->isAutoRepeat()) {
        // Auto-repeat sends a release for every repeat while a key is held; only the real release
        // is reported.
        emit SectionKeyReleased(key->key());
        if (QWidget* section = CurrentSection()) sections_->SectionKeyUp(section, key);
      }
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- closing

void TmainForm::closeEvent(QCloseEvent* e) {
  // Set by an earlier confirmed close or by the hand-over to the updater; neither asks again.
  if (closeConfirmed_) {
    e->accept();
    return;
  }
  // The lesson check or the question may run an event loop of its own, in which a second close
  // request can arrive. It is refused so that no second question opens.
  if (closing_) {
    e->ignore();
    return;
  }
  closing_ = true;
  const Hooks::LessonClose lesson = hooks_.lessonBeforeClose ? hooks_.lessonBeforeClose() : Hooks::LessonClose::Ask;
  // Settled quits without a question and Ask shows one. Any other answer keeps the window open.
  bool quit = lesson == Hooks::LessonClose::Settled;
  if (lesson == Hooks::LessonClose::Ask) {
    QMessageBox box(QMessageBox::Question, ApplicationTitle(), QStringLiteral("退出软件吗？"), QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
    // Both Enter and Escape mean no, so a stray key does not end the program.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    quit = box.clickedButton() == yes;
  }
  // Reset before the refusal below, so that a later attempt to close can ask again.
  closing_ = false;
  if (!quit) {
    e->ignore();
    return;
  }
  // The recording is stopped while the window is still whole, and events posted by the stop are
  // processed before anything is taken down.
  if (recording_ && hooks_.stopRecording) {
    hooks_.stopRecording();
    QCoreApplication::processEvents();
  }
  closeConfirmed_ = true;
  if (keyGrab_) keyGrab_->UngrabAll();
  // No further pass should ask the commands for their state once closing has been agreed.
  commandPass_->stop();
  for (auto& n : notices_)
    if (n) n->close();
  if (tray_) tray_->hide();
  e->accept();
  // An orderly end: the event loop returns to main(), which destroys the window and joins
  // every worker thread on the way out.
  QCoreApplication::quit();
}

}  // namespace trv::shell
