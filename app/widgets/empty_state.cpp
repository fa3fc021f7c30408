/*
 * Builds a centred placeholder from an icon, a title and a message. An outer horizontal layout
 * with stretch on both sides holds a column widget, and the column's vertical layout stacks the
 * three items between two stretches. resizeEvent caps the column's width. restyle sets the labels'
 * fonts and colours from the current theme, once at construction and again on every theme change.
 */
#include "widgets/empty_state.h"

#include <QLabel>
#include <QVBoxLayout>

#include "theme/app_theme.h"

namespace tovrin {

EmptyState::EmptyState(Icon icon, const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent) {
  // Zero outer margins, so the column's own 28-pixel margins are the only inset.
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(this);
  // Kept so resizeEvent can narrow the column to fit the widget.
  column_ = column;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(0);
  // Sized to its content and centred: the room left over goes above and below, not between.
  layout->addStretch(1);
  auto* iconView = new IconView(icon, 48, QColor::fromRgba(ThemeColor::amber), column);
  layout->addWidget(iconView, 0, Qt::AlignHCenter);
  layout->addSpacing(16);
  title_ = new QLabel(title, column);
  // Plain text, so markup characters in a title or message are shown literally.
  title_->setTextFormat(Qt::PlainText);
  title_->setAlignment(Qt::AlignHCenter);
  title_->setWordWrap(true);
  layout->addWidget(title_);
  layout->addSpacing(10);
  message_ = new QLabel(message, column);
  message_->setTextFormat(Qt::PlainText);
  message_->setAlignment(Qt::AlignHCenter);
  message_->setWordWrap(true);
  layout->addWidget(message_);
  layout->addStretch(1);
  outer->addStretch(1);
  outer->addWidget(column);
  outer->addStretch(1);
  restyle();
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &EmptyState::restyle);
}

void EmptyState::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // As wide as the room allows, up to 420.
  column_->setFixedWidth(std::min(kMaxWidth, width()));
}

QString EmptyState::title() const { return title_->text(); }
QString EmptyState::message() const { return message_->text(); }

void EmptyState::restyle() {
  const AppTheme& t = AppTheme::current();
  const TextStyle titleStyle = t.text(TextRole::headlineMedium);
  title_->setFont(titleStyle.font());
  QPalette tp = title_->palette();
  // The headline role's own colour is used when it has one; otherwise on-surface is used.
  tp.setColor(QPalette::WindowText, titleStyle.color.value_or(t.onSurface));
  title_->setPalette(tp);
  message_->setFont(t.text(TextRole::bodyLarge).font());
  QPalette mp = message_->palette();
  // The message is drawn at 70% of on-surface, so it reads as secondary to the title.
  mp.setColor(QPalette::WindowText, withOpacity(t.onSurface, 0.70));
  message_->setPalette(mp);
}

}  // namespace tovrin
