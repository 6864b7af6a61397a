/*
 * Builds the sheet's labels, link and button once in the constructor, at a fixed width, and works
 * out the matching height each time the sheet is shown. Done closes it through accept.
 */
#include "ui/AboutView.h"

#include "core/Links.h"
#include "ui/LinkLabel.h"
#include "ui/Style.h"
#include "ui/UiTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString projectName = QStringLiteral("cliffline-demo");
const QString engineDomain = QStringLiteral("godotengine.org");
} // namespace

// The link and the button start without a parent; adding them to the dialog's layout makes the
// dialog their owner.
AboutView::AboutView(QWidget *parent) : QDialog(parent), m_link(new LinkLabel), m_done(new QPushButton(QStringLiteral("Done")))
{
    setObjectName(QStringLiteral("aboutView"));
    setWindowTitle(QStringLiteral("About"));
    setAccessibleName(QStringLiteral("About"));
    // Set before setModal, which picks a modality of its own only when none is set; the sheet thus
    // blocks its parent window, not the whole application.
    setWindowModality(Qt::WindowModal);
    setModal(true);
    setFixedWidth(sheetWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);

    column->addWidget(Style::label(QStringLiteral("About"), Style::title2(), nullptr, QStringLiteral("aboutTitle")));
    column->addWidget(Style::label(UiTexts::aboutGame(projectName), Style::body(), nullptr, QStringLiteral("creditText")));
    column->addWidget(Style::label(QStringLiteral("Based on brightforge-demos/cliffline-demo, MIT License."), Style::callout(),
                                   nullptr, QStringLiteral("basedOnText")));

    const QString address = repositoryAddress();
    m_link->setObjectName(QStringLiteral("repositoryLink"));
    m_link->setFont(Style::body());
    m_link->setAddress(address);
    column->addWidget(m_link);

    column->addWidget(Style::label(UiTexts::aboutEngine(engineDomain), Style::body(), nullptr, QStringLiteral("engineText")));
    QLabel *privacy = Style::label(QStringLiteral("Nothing is sent anywhere except the two downloads (the game from GitHub "
                                                  "and the engine from GitHub releases)."),
                                   Style::callout(), nullptr, QStringLiteral("privacyText"));
    Style::makeSecondary(privacy);
    column->addWidget(privacy);

    auto *doneRow = new QHBoxLayout;
    doneRow->addStretch(1);
    m_done->setObjectName(QStringLiteral("doneButton"));
    m_done->setAccessibleName(m_done->text());
    m_done->setFocusPolicy(Qt::StrongFocus);
    m_done->setAutoDefault(true);
    m_done->setDefault(true);
    doneRow->addWidget(m_done);
    column->addLayout(doneRow);

    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
}

// Static, so the address can be had without building a dialog.
QString AboutView::repositoryAddress()
{
    return Links::gameRepository();
}

void AboutView::showEvent(QShowEvent *event)
{
    // Brings the layout up to date before it is measured.
    QLayout *column = layout();
    column->activate();
    // Wrapped text gets taller as it gets narrower, so the height is asked for at sheetWidth; a
    // plain size hint may assume another width. It is fixed before the base class handles the
    // event.
    setFixedHeight(column->hasHeightForWidth() ? column->totalHeightForWidth(sheetWidth) : column->totalSizeHint().height());
    QDialog::showEvent(event);
    // Return closes the sheet; the link must not take it first.
    m_done->setFocus(Qt::OtherFocusReason);
}
