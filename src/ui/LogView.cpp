#include "ui/LogView.h"

#include "core/AppModel.h"
#include "ui/RoundedBox.h"
#include "ui/SelectableText.h"
#include "ui/Style.h"

#include <QBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <utility>

namespace {

QString shownLine(const QString &text)
{
    // Most lines are short: keep sharing their text instead of copying it.
    return text.size() <= SelectableText::maxLineLength + SelectableText::cutSlack ? text : SelectableText::displayLine(text);
}

// The characters a shown line and the line feed after it take in the box. The
// document turns a carriage return into a block break, and one before a line
// feed into a single break with it, as when the box is set whole.
qsizetype documentLength(const QString &line)
{
    return line.size() + (line.endsWith(QLatin1Char('\r')) ? 0 : 1);
}

// Runs edit on the box and puts its scroll bar back where the user left it.
template<typename Edit>
void keepingPosition(SelectableText *box, Edit edit)
{
    QScrollBar *bar = box->verticalScrollBar();
    const int position = bar->value();
    edit();
    bar->setValue(qMin(position, bar->maximum()));
}

} // namespace

LogView::LogView(AppModel &model, LogStore &log, QWidget *parent)
    : QWidget(parent), m_model(model), m_log(log), m_text(new SelectableText), m_copy(new QPushButton(QStringLiteral("Copy log")))
{
    setObjectName(QStringLiteral("logView"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(6);

    auto *box = new RoundedBox(QColor::fromRgbF(0, 0, 0, 0.06f), 6, 6);
    box->setObjectName(QStringLiteral("logBox"));
    m_text->setObjectName(QStringLiteral("logText"));
    m_text->setAccessibleName(QStringLiteral("Log"));
    m_text->setFixedHeight(boxHeight);
    box->contentLayout()->addWidget(m_text);
    column->addWidget(box);

    m_copy->setObjectName(QStringLiteral("copyLogButton"));
    m_copy->setAccessibleName(m_copy->text());
    m_copy->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(m_copy, 0, Qt::AlignLeading);

    connect(m_copy, &QPushButton::clicked, this, [this] { m_model.copyLog(); });
    connect(&m_log, &LogStore::linesAppended, this, &LogView::linesAppended);
    connect(&m_log, &LogStore::cleared, this, &LogView::cleared);
    refresh();
}

void LogView::refresh()
{
    m_stale = false;
    m_shown.clear();
    m_shownCharacters = 0;
    const QList<LogLine> &lines = m_log.snapshot();
    for (qsizetype i = qMax<qsizetype>(0, lines.size() - shownLines); i < lines.size(); ++i)
        pushShown(shownLine(lines.at(i).text));
    setBoxFromShown();
}

void LogView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_stale)
        refresh();
}

void LogView::linesAppended(const QList<LogLine> &lines)
{
    // A collapsed log costs nothing; it catches up when shown.
    if (!isVisible())
        m_stale = true;
    if (m_stale) {
        if (isVisible())
            refresh();
        return;
    }

    const qsizetype taken = qMin<qsizetype>(lines.size(), shownLines);
    const auto before = static_cast<qsizetype>(m_shown.size());
    const bool wasWhole = fitsWhole();
    // Where the new lines join the old: a last line ending in a carriage return
    // already made its break.
    QString added = before > 0 && !m_shown.back().endsWith(QLatin1Char('\r')) ? QStringLiteral("\n") : QString();
    for (qsizetype i = lines.size() - taken; i < lines.size(); ++i) {
        const QString line = shownLine(lines.at(i).text);
        if (i > lines.size() - taken)
            added += QLatin1Char('\n');
        added += line;
        pushShown(line);
    }
    qsizetype removed = 0;
    qsizetype dropped = 0;
    while (m_shown.size() > size_t(shownLines)) {
        if (dropped < before)
            removed += documentLength(m_shown.front());
        ++dropped;
        popShown();
    }

    // Set whole when little of the box would stay, and while the cap cuts its text:
    // then its first lines, and the note above them, change with every batch.
    if (dropped >= before || !wasWhole || !fitsWhole()) {
        setBoxFromShown();
        return;
    }
    keepingPosition(m_text, [this, &added, removed] {
        QTextCursor cursor(m_text->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(added);
        if (removed > 0) {
            cursor.setPosition(0);
            cursor.setPosition(int(removed), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
    });
}

void LogView::cleared()
{
    if (!isVisible() || m_stale) {
        m_stale = true;
        return;
    }
    m_shown.clear();
    m_shownCharacters = 0;
    m_text->clear();
}

void LogView::pushShown(const QString &text)
{
    m_shown.push_back(text);
    m_shownCharacters += text.size();
}

void LogView::popShown()
{
    m_shownCharacters -= m_shown.front().size();
    m_shown.pop_front();
}

bool LogView::fitsWhole() const
{
    // SelectableText::displayTail stops adding lines, newest first, once what it holds
    // reaches the cap, so only the lines after the first one count.
    const auto count = static_cast<qsizetype>(m_shown.size());
    return count < 2 || m_shownCharacters - m_shown.front().size() + (count - 2) < SelectableText::maxTextLength;
}

void LogView::setBoxFromShown()
{
    QString text;
    text.reserve(m_shownCharacters + qsizetype(m_shown.size()));
    bool first = true;
    for (const QString &line : m_shown) {
        if (!std::exchange(first, false))
            text += QLatin1Char('\n');
        text += line;
    }
    keepingPosition(m_text, [this, &text] { m_text->setPlainText(SelectableText::displayTail(text)); });
}
