/*
 * Paints paper styles, pictures, the grid overlay and the logo into the bitmaps of a drawing
 * section, and builds the menu that offers them. InstallPageBackgrounds hands three of these
 * functions to the board as hooks, which is how the section code reaches them without including
 * this unit. A style's opacity is remembered on the form and used again for pictures loaded later.
 */
#include "BackgroundUnit.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>

#include "DrawUnit.h"
#include "PageBackgrounds.h"
#include "SettingsUnit.h"
#include "WhiteboardUnit.h"
#include "ApplicationTitle.h"

namespace trv::wb {

namespace {

// The opacity the base bitmap is shown with; it stays until the next style is chosen.
constexpr char kBaseOpacityProperty[] = "trvBaseOpacity";

// A form on which no style was drawn yet has no such property, and its pictures are drawn fully
// opaque at 255.
int BaseOpacity(const TDrawForm& form) {
  const QVariant v = form.property(kBaseOpacityProperty);
  return v.isValid() ? v.toInt() : 255;
}

}  // namespace

void DrawBackground(TDrawForm& form, int style, int32_t penWinColor) {
  if (form.BaseBitmap.isNull()) return;
  // PaintBackground reports the opacity that goes with the style; LoadPageImage reads it back
  // through BaseOpacity.
  const int opacity = PaintBackground(form.BaseBitmap, style, penWinColor, form.CanvasColor);
  form.setProperty(kBaseOpacityProperty, opacity);
  form.setProperty("trvBackgroundStyle", style);  // kept in lesson files
  ApplyLogo(form);
  form.UpdateCanvas();
}

bool LoadPageImage(TDrawForm& form, const std::string& file, int mode) {
  if (form.BaseBitmap.isNull()) return false;
  if (!DrawPageImage(form.BaseBitmap, file, mode, BaseOpacity(form), form.CanvasColor)) return false;
  form.UpdateCanvas();
  return true;
}

void DrawGridOverlay(TDrawForm& form) {
  if (form.GridLayer.Bitmap.isNull()) return;
  PaintGridOverlayFromSettings(form.GridLayer.Bitmap, ToWinColor(form.CanvasColor.rgb()));
  form.UpdateCanvas();
}

void ApplyLogo(TDrawForm& form) {
  const QImage logo = LoadLogo(ReadSetting(keys::LogoFile), ReadMasterAlpha());
  if (logo.isNull()) {
    // Without a logo the layer is cleared to transparent, so no block of canvas colour is left
    // over the ink where an earlier logo was.
    form.LogoLayer.Bitmap.fill(Qt::transparent);
    form.UpdateCanvas();
    return;
  }
  // The logo is placed within the base bitmap, as layer positions are canvas coordinates; the
  // form's own size stands in when there is no bitmap.
  const QSize view = form.BaseBitmap.isNull() ? form.size() : form.BaseBitmap.size();
  const QString location = QString::fromStdString(ReadSetting(keys::LogoFileLocation, "左上"));
  const QPoint at = LogoPosition(location, view.width(), view.height(), logo.width(), logo.height());
  form.LogoLayer.Bitmap = logo;
  form.LogoLayer.Location = QRectF(at, logo.size());
  form.LogoLayer.Visible = true;
  form.UpdateCanvas();
}

void InstallPageBackgrounds(TWhiteboard& board) {
  // Document pages are loaded with mode 0, whereas the menu's picture item passes
  // kPageImageFitMode.
  board.LoadPageImage = [](TDrawForm& form, const std::string& file) { LoadPageImage(form, file, 0); };
  board.DrawGridOverlay = [](TDrawForm& form) { DrawGridOverlay(form); };
  board.ApplyLogo = [](TDrawForm& form) { ApplyLogo(form); };
}

bool IsWebAddress(const QString& address) {
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  return url.isValid() && !url.host().isEmpty() &&
         (url.scheme() == QStringLiteral("http") || url.scheme() == QStringLiteral("https"));
}

bool OpenMoreBackgrounds(TWhiteboard& board) {
  // A board that brings its own display for more backgrounds replaces the browser, and the address
  // is then not looked at.
  if (board.ShowMoreBackgrounds) {
    board.ShowMoreBackgrounds();
    return true;
  }
  const QString address = QString::fromStdString(ReadSetting(keys::ResourceAddress)).trimmed();
  if (!IsWebAddress(address)) {
    if (board.ShowError)
      board.ShowError(address.isEmpty() ? QStringLiteral("没有设置背景资源的网址。")
                                        : QStringLiteral("背景资源的网址无效（只能打开 http 或 https 网址）：") + address);
    return false;
  }
  return QDesktopServices::openUrl(QUrl(address));
}

QMenu* BuildBackgroundMenu(TWhiteboard& board, QWidget* parent, std::function<void(const QString&)> onChosen) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("pmBGGridStyle"));
  struct Item {
    const char* caption;
    int style;
  };
  static constexpr Item kItems[] = {{"空白页", BgBlank},         {"笔记本", BgNotebook},   {"拼音格", BgPinyin},
                                    {"田字格", BgFieldGrid},     {"米字格", BgRiceGrid},   {"作文格", BgComposition},
                                    {"五线谱", BgMusicStaff},    {"坐标图", BgGraphPaper}, {"双线纸", BgDoubleLine}};
  for (const Item& item : kItems) {
    const QString caption = QString::fromUtf8(item.caption);
    // The section is looked up at the click, not when the menu is built, so the menu follows a
    // change of section. The board is captured by reference and must outlive the menu.
    menu->addAction(caption, menu, [&board, style = item.style, caption, onChosen] {
      TDrawForm* f = board.CurrentSection();
      if (!f) return;
      DrawBackground(*f, style, board.Tool.PenColor);
      if (onChosen) onChosen(caption);
    });
  }
  menu->addAction(QStringLiteral("打开背景图片..."), menu, [&board, onChosen, menu] {
    TDrawForm* f = board.CurrentSection();
    if (!f) return;
    const QString file = QFileDialog::getOpenFileName(menu->parentWidget(), ApplicationTitle(), QString(),
                                                      QStringLiteral("图像文件 (*.gif *.png *.jpg *.jpeg *.bmp)"));
    if (file.isEmpty() || !QFileInfo(file).isFile()) return;
    // On failure the error is shown and onChosen is not run, so the button keeps the hint of the
    // background still on the page.
    if (!LoadPageImage(*f, file.toStdString(), kPageImageFitMode)) {
      if (board.ShowError) board.ShowError(QStringLiteral("无法打开图片文件：") + file);
      return;
    }
    ApplyLogo(*f);
    if (onChosen) onChosen(QStringLiteral("打开背景图片..."));
  });
  menu->addAction(QStringLiteral("更多背景"), menu, [&board] { OpenMoreBackgrounds(board); });
  return menu;
}

}  // namespace trv::wb
