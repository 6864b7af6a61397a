#include "ui/ContentView.h"

#include "core/AppModel.h"
#include "ui/AboutView.h"
#include "ui/HeaderArt.h"
#include "ui/PlayButton.h"
#include "ui/PlayPanel.h"
#include "ui/SettingsView.h"
#include "ui/Style.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {
// Each row of the controls list is a layout of its own, so it takes this shared width to make the
// key texts start at the same x.
constexpr int actionColumnWidth = 120;
} // namespace

const QList<ContentView::Control> &ContentView::controls()
{
    static const QList<Control> table{
        {QStringLiteral("Move"), QStringLiteral("A / D, or the left stick")},
        {QStringLiteral("Jump"), QStringLiteral("Space or W, or the A button")},
        {QStringLiteral("Grappling hook"), QStringLiteral("Left mouse button, or a shoulder button")},
        {QStringLiteral("Aim"), QStringLiteral("Hold F, or use the right stick")},
        {QStringLiteral("Restart"), QStringLiteral("Alt + R")},
    };
    return table;
}

ContentView::ContentView(AppModel &model, QWidget *parent)
    : QScrollArea(parent), m_model(model), m_header(new HeaderArt),
      m_summary(Style::label({}, Style::body(), nullptr, QStringLiteral("summaryText"))),
      m_credit(Style::label({}, Style::caption(), nullptr, QStringLiteral("licenseText"))), m_panel(new PlayPanel(model)),
      m_settingsButton(new QPushButton(QStringLiteral("Settings\u2026"))), m_aboutButton(new QPushButton(QStringLiteral("About")))
{
    setObjectName(QStringLiteral("contentView"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMinimumSize(minimumContentWidth, minimumContentHeight);
    // The scroll area is no control of its own: Tab goes from control to control, and
    // the wheel and the focused control's auto-scroll move the view.
    setFocusPolicy(Qt::NoFocus);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    auto *column = new QVBoxLayout(content);
    // In the scroll area before it has anything in it: taking a filled one in,
    // the area would lay it out at its own size of the moment, which is not yet
    // the window's.
    setWidget(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    column->addWidget(m_header);

    auto *summary = new QVBoxLayout;
    summary->setSpacing(6);
    summary->addWidget(m_summary);
    Style::makeSecondary(m_credit);
    summary->addWidget(m_credit);
    column->addLayout(summary);

    auto *controlsBlock = new QVBoxLayout;
    controlsBlock->setSpacing(4);
    controlsBlock->addWidget(Style::label(QStringLiteral("Controls"), Style::headline(), nullptr, QStringLiteral("controlsTitle")));
    QFont medium = Style::body();
    medium.setWeight(QFont::Medium);
    for (const Control &control : controls()) {
        auto *row = new QHBoxLayout;
        QLabel *action = Style::label(control.action, medium, nullptr, QStringLiteral("controlAction"));
        action->setFixedWidth(actionColumnWidth);
        QLabel *keys = Style::label(control.keys, Style::body(), nullptr, QStringLiteral("controlKeys"));
        Style::makeSecondary(keys);
        // Same font size on both sides, so top alignment puts them on one baseline.
        row->addWidget(action, 0, Qt::AlignTop);
        row->addWidget(keys, 1, Qt::AlignTop);
        controlsBlock->addLayout(row);
    }
    QLabel *controlsNote = Style::label(
        QStringLiteral("The README has no controls list (see README); these come from the game's input settings."),
        Style::caption(), nullptr, QStringLiteral("controlsNote"));
    Style::makeSecondary(controlsNote);
    controlsBlock->addWidget(controlsNote);
    column->addLayout(controlsBlock);

    column->addWidget(m_panel);

    auto *buttons = new QHBoxLayout;
    for (const auto &[button, name] : {std::pair{m_settingsButton, "settingsButton"}, std::pair{m_aboutButton, "aboutButton"}}) {
        button->setObjectName(QString::fromLatin1(name));
        button->setAccessibleName(button->text());
        button->setFocusPolicy(Qt::StrongFocus);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);

    // The first key press goes to Play.
    m_panel->playButton()->setFocus(Qt::OtherFocusReason);

    connect(m_settingsButton, &QPushButton::clicked, this, &ContentView::openSettings);
    connect(m_aboutButton, &QPushButton::clicked, this, &ContentView::openAbout);
    connect(&m_model.appState(), &AppState::factsChanged, this, &ContentView::refresh);
    refresh();
}

void ContentView::refresh()
{
    const RepoFacts &facts = m_model.appState().facts();
    Style::setLabelText(m_summary, facts.summary);
    Style::setLabelText(m_credit, facts.license + QStringLiteral(" \u00B7 ") + facts.author);
}

// Makes the sheet on the first call and returns the same one after that. The pointer is mutable so
// that this can stay const; the const_cast is there because the parent, which deletes the sheet
// with itself, has to be a non-const pointer.
SettingsView *ContentView::settingsView() const
{
    if (!m_settings) {
        m_settings = new SettingsView(m_model, const_cast<ContentView *>(this));
        // A window shortcut does not fire while a modal sheet is the active window, so the sheet
        // gets the window's actions too. The list is taken once: the view has to be in its window,
        // with the actions added, before the sheet is first asked for.
        m_settings->addActions(window()->actions());
    }
    return m_settings;
}

AboutView *ContentView::aboutView() const
{
    if (!m_about) {
        m_about = new AboutView(const_cast<ContentView *>(this));
        m_about->addActions(window()->actions());
    }
    return m_about;
}

void ContentView::pressReturn()
{
    auto *button = qobject_cast<QAbstractButton *>(window()->focusWidget());
    if (button && isAncestorOf(button) && button->isVisible()) {
        if (button->isEnabled())
            button->click();
        return;
    }
    m_panel->activateDefault();
}

void ContentView::keyPressEvent(QKeyEvent *event)
{
    // The buttons here leave Return to their parents; a control that takes it never passes it on.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        pressReturn();
        event->accept();
        return;
    }
    QScrollArea::keyPressEvent(event);
}

namespace {

// Over the main window, not beside it: Wayland compositors place a window by its
// transient parent, which the platform window needs before it is first shown.
void openOver(QDialog *sheet, QWidget *owner)
{
    sheet->winId();
    if (QWindow *window = sheet->windowHandle(); window && owner->windowHandle())
        window->setTransientParent(owner->windowHandle());
    sheet->open();
}

} // namespace

void ContentView::openSettings() { openOver(settingsView(), window()); }
void ContentView::openAbout() { openOver(aboutView(), window()); }
bool ContentView::showSettings() const { return m_settings && m_settings->isVisible(); }
bool ContentView::showAbout() const { return m_about && m_about->isVisible(); }
