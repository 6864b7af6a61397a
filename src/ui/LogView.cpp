#include "ui/LogView.h"

#include "core/AppModel.h"
#include "support/LogStore.h"
#include "ui/RoundedBox.h"
#include "ui/SelectableText.h"
#include "ui/Style.h"

#include <QBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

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
    connect(&m_log, &LogStore::linesChanged, this, [this] {
        m_stale = true;
        // A collapsed log costs nothing; it catches up when shown.
        if (isVisible())
            refresh();
    });
    refresh();
}

void LogView::refresh()
{
    m_stale = false;
    const QStringList lines = m_log.lines();
    const qsizetype first = qMax<qsizetype>(0, lines.size() - shownLines);
    // Cut before joining, so a huge line is not copied again at every publication.
    QStringList shown;
    shown.reserve(lines.size() - first);
    for (qsizetype i = first; i < lines.size(); ++i)
        shown << SelectableText::displayLine(lines.at(i));
    m_text->setTextKeepingPosition(shown.join(QLatin1Char('\n')));
}

void LogView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_stale)
        refresh();
}
