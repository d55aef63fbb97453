/*
 * Keeps the list and the dock in step: the dock owns each section's widget, and the list row of
 * the same index carries a pointer to it, through which SectionAt() finds the widget again.
 */
#include "SectionHost.h"

#include <QLayout>
#include <QListWidget>
#include <QVBoxLayout>
#include <QVariant>

namespace trv::shell {

QColor ColorFromWinValue(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  // Red is the lowest byte, so 0x000000FF gives QColor(255, 0, 0); the top byte is ignored.
  return QColor(u & 0xff, (u >> 8) & 0xff, (u >> 16) & 0xff);
}

QWidget* PlainSectionHost::CreateSection(const QString& caption, const QColor& canvasColor) {
  auto* section = new QWidget(dock_);
  section->setObjectName(QStringLiteral("TDrawForm"));
  section->setAccessibleName(caption);
  section->setAutoFillBackground(true);
  QPalette pal = section->palette();
  pal.setColor(QPalette::Window, canvasColor);
  section->setPalette(pal);
  section->hide();
  if (!dock_->layout()) {
    auto* layout = new QVBoxLayout(dock_);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  dock_->layout()->addWidget(section);
  auto* item = new QListWidgetItem(caption, list_);
  // Stored as QObject*, the type SectionAt() asks the variant for, and cast back to a widget
  // there.
  item->setData(Qt::UserRole, QVariant::fromValue(static_cast<QObject*>(section)));
  return section;
}

void PlainSectionHost::SelectSection(int index) {
  if (index < 0 || index >= list_->count()) return;
  // The others are hidden first, so the dock's layout does not have to share its space between two
  // sections.
  for (int i = 0; i < list_->count(); ++i)
    if (QWidget* w = SectionAt(i); w && i != index) w->hide();
  list_->setCurrentRow(index);
  if (QWidget* w = SectionAt(index)) w->show();
}

int PlainSectionHost::SectionCount() const { return list_->count(); }

int PlainSectionHost::SelectedSection() const { return list_->currentRow(); }

QWidget* PlainSectionHost::SectionAt(int index) const {
  QListWidgetItem* item = list_->item(index);
  if (!item) return nullptr;
  return qobject_cast<QWidget*>(item->data(Qt::UserRole).value<QObject*>());
}

}  // namespace trv::shell
