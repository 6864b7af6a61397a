#include "ui/SelectableText.h"

#include "ui/Style.h"

#include <QScrollBar>

SelectableText::SelectableText(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setFont(Style::monospacedCaption());
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(false);
    // The tinted box behind shows through.
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
}

void SelectableText::setTextKeepingPosition(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    QScrollBar *bar = verticalScrollBar();
    const int position = bar->value();
    setPlainText(text);
    bar->setValue(qMin(position, bar->maximum()));
}
