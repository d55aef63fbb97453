#pragma once
// The main window's view of the whiteboard's sections. The main window owns the hidden list
// lbPagesList and the dock DockPanel; a SectionHost creates section windows into that list and
// docks the selected one. PlainSectionHost stands in until the whiteboard provides its own: its
// sections are plain widgets filled with the canvas colour.
#include <QColor>
#include <QString>

class QKeyEvent;
class QListWidget;
class QWidget;

namespace trv::shell {

class SectionHost {
 public:
  virtual ~SectionHost() = default;
  // Creates a section named caption with the given canvas colour, appends it to the list and
  // returns its window (owned by the dock).
  virtual QWidget* CreateSection(const QString& caption, const QColor& canvasColor) = 0;
  // Shows section index in the dock and selects it in the list; out-of-range indexes are
  // ignored.
  virtual void SelectSection(int index) = 0;
  virtual int SectionCount() const = 0;
  // -1 when nothing is selected.
  virtual int SelectedSection() const = 0;
  virtual QWidget* SectionAt(int index) const = 0;
  // A key released while the main window has the keyboard (arrows, Esc, digits, Enter).
  virtual void SectionKeyUp(QWidget* section, QKeyEvent* event) {}
  // One line of vertical scrolling; down when negative.
  virtual void SectionScroll(QWidget* section, int lines) {}
  // The dock area changed size.
  virtual void CenterCanvas(QWidget* section) {}
};

class PlainSectionHost : public SectionHost {
 public:
  PlainSectionHost(QListWidget* list, QWidget* dock) : list_(list), dock_(dock) {}
  QWidget* CreateSection(const QString& caption, const QColor& canvasColor) override;
  void SelectSection(int index) override;
  int SectionCount() const override;
  int SelectedSection() const override;
  QWidget* SectionAt(int index) const override;

 private:
  QListWidget* list_;
  QWidget* dock_;
};

// A settings colour value (0x00BBGGRR) as a QColor.
QColor ColorFromWinValue(int32_t value);

}  // namespace trv::shell
