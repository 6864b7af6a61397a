/*
 * Shows the model's state as a status panel and turns button presses into calls on the model.
 * Control runs in a loop: a press asks the model, the model's signals lead to refresh, and refresh
 * sets the widgets again from the state it reads then. The failure report and the log view start
 * as null pointers and join the layout on first need, so refresh tests them before use. The
 * constructor lays out the other widgets before its first refresh, which relies on them.
 */
#include "ui/PlayPanel.h"

#include "core/AppModel.h"
#include "ui/DisclosureButton.h"
#include "ui/LogView.h"
#include "ui/PlayButton.h"
#include "ui/RoundedBox.h"
#include "ui/SelectableText.h"
#include "ui/StatusDot.h"
#include "ui/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The bar counts in whole numbers, so a fraction is scaled to thousandths: 0.25 becomes 250 of
// 1000.
constexpr int progressSteps = 1000;

// The button has no parent yet; the row it is added to hands it to the panel. The fixed policy
// keeps it at its own width, which leaves the rest of the row to Play.
QPushButton *largeButton(const QString &text, const QString &name)
{
    auto *button = new QPushButton(text);
    button->setObjectName(name);
    button->setAccessibleName(text);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setMinimumHeight(PlayButton::minimumButtonHeight);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace

PlayPanel::PlayPanel(AppModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_dot(new StatusDot), m_title(Style::label({}, Style::headline(), nullptr, QStringLiteral("statusTitle"))),
      m_detail(Style::label({}, Style::callout(), nullptr, QStringLiteral("statusDetail"))), m_progress(new QProgressBar),
      m_progressText(Style::label({}, Style::caption(), nullptr, QStringLiteral("progressText"))), m_play(new PlayButton),
      m_stop(largeButton(QStringLiteral("Stop"), QStringLiteral("stopButton"))),
      m_cancel(largeButton(QStringLiteral("Cancel"), QStringLiteral("cancelButton"))), m_disclosure(new DisclosureButton(QStringLiteral("Show log")))
{
    setObjectName(QStringLiteral("playPanel"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    m_dot->setObjectName(QStringLiteral("statusDot"));
    statusRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_title->setWordWrap(false);
    statusRow->addWidget(m_title, 1, Qt::AlignVCenter);
    column->addLayout(statusRow);

    Style::makeSecondary(m_detail);
    // With this policy the size hint is also the least height, so the layout cannot squeeze the
    // detail below the height its text asks for.
    m_detail->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    column->addWidget(m_detail);

    m_progress->setObjectName(QStringLiteral("progressBar"));
    m_progress->setAccessibleName(QStringLiteral("Progress"));
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);
    Style::makeSecondary(m_progressText);
    column->addWidget(m_progressText);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(12);
    buttonRow->addWidget(m_play, 1);
    buttonRow->addWidget(m_stop);
    buttonRow->addWidget(m_cancel);
    column->addLayout(buttonRow);

    m_disclosure->setObjectName(QStringLiteral("showLogDisclosure"));
    m_disclosure->setAutoRaise(true);
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setFocusPolicy(Qt::StrongFocus);
    // A disclosure, not a toggle: the arrow shows the state, so no pressed look.
    Style::setStyleSheetFollowingPalette(m_disclosure, QStringLiteral("QToolButton { border: 1px solid transparent; border-radius: 4px; padding: 2px 4px; }"
                                               "QToolButton:focus { border-color: palette(highlight); }"));
    column->addWidget(m_disclosure, 0, Qt::AlignLeading);

    connect(m_play, &QPushButton::clicked, this, [this] { m_model.play(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model.stopGame(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model.cancelSetup(); });
    // The signal is toggled, not clicked, so it also fires when refresh checks the button itself;
    // the model is then told the value it already holds.
    connect(m_disclosure, &QToolButton::toggled, this, [this](bool open) { m_model.setShowLog(open); });

    // One handler serves all these signals because refresh reads the whole state anew. The braced
    // list needs a single pointer type, so a signal with another signature needs its own connect.
    for (auto signal : {&AppState::phaseChanged, &AppState::statusChanged, &AppState::progressChanged,
                        &AppState::progressTextChanged, &AppState::failureTextChanged, &AppState::stillStartingChanged,
                        &AppState::showLogChanged})
        connect(&m_model.appState(), signal, this, &PlayPanel::refresh);
    refresh();
}

QColor PlayPanel::statusColor() const
{
    // There is no default case, which lets a compiler that checks enum switches point out a new
    // kind. The return after the switch covers a value outside the enum.
    switch (m_model.appState().phase().kind()) {
    case Phase::Kind::NotDownloaded: return Style::gray();
    case Phase::Kind::Downloading:
    case Phase::Kind::SettingUp: return Style::blue();
    case Phase::Kind::Ready: return Style::green();
    case Phase::Kind::Playing: return m_model.appState().stillStarting() ? Style::orange() : Style::green();
    case Phase::Kind::Needs: return Style::red();
    }
    return Style::gray();
}

void PlayPanel::refresh()
{
    const Phase &phase = m_model.appState().phase();
    const bool settingUp = phase.kind() == Phase::Kind::Downloading || phase.kind() == Phase::Kind::SettingUp;
    const bool playing = phase.kind() == Phase::Kind::Playing;

    m_dot->setColor(statusColor());
    Style::setAccessibleName(m_dot, m_model.appState().statusTitle());
    Style::setLabelText(m_title, m_model.appState().statusTitle());
    Style::setLabelText(m_detail, m_model.appState().statusDetail());

    m_progress->setVisible(settingUp);
    // The bar tells a screen reader which step it measures.
    Style::setAccessibleDescription(m_progress, settingUp ? m_model.appState().statusDetail() : QString());
    if (const auto progress = m_model.appState().progress()) {
        m_progress->setRange(0, progressSteps);
        // A fraction outside 0 to 1 is held at the nearer end, so 1.2 fills the bar at 1000 and
        // does not fall outside its range.
        m_progress->setValue(qRound(qBound(0.0, *progress, 1.0) * progressSteps));
    } else {
        // An empty range makes Qt show a busy bar, for work whose progress is unknown.
        m_progress->setRange(0, 0);
    }
    Style::setLabelText(m_progressText, m_model.appState().progressText());
    m_progressText->setVisible(settingUp && !m_model.appState().progressText().isEmpty());

    // The keyboard focus follows the one button that acts on what runs: Play, then
    // Cancel during a setup, then Stop while the game plays, then Play again. Hiding
    // or disabling the focused button would otherwise drop the focus somewhere else.
    QWidget *focused = window()->focusWidget();
    // Read before the buttons change, since Qt moves the focus off a button that is hidden or
    // disabled. The window's own focus widget is used because it is known even while another
    // window is active.
    const bool buttonHadFocus = focused && (focused == m_play || focused == m_stop || focused == m_cancel);
    m_stop->setVisible(playing);
    m_cancel->setVisible(settingUp);
    // Play is disabled but stays in place, while Stop and Cancel come and go beside it. This must
    // come before the focus moves, as a disabled button cannot take it.
    m_play->setEnabled(!phase.isBusy());
    if (buttonHadFocus) {
        QWidget *next = settingUp ? static_cast<QWidget *>(m_cancel) : playing ? static_cast<QWidget *>(m_stop) : m_play;
        if (next != focused || !next->hasFocus())
            next->setFocus(Qt::OtherFocusReason);
    }

    // What a screen reader hears with the button when the focus comes to it: a
    // finished setup on Stop, the game's end on Play.
    Style::setAccessibleDescription(m_play, phase.isBusy() ? QString() : m_model.appState().statusDetail());
    Style::setAccessibleDescription(m_stop, playing ? m_model.appState().statusDetail() : QString());

    const auto &failure = m_model.appState().failureText();
    // Both are required: a failure text left in another phase stays hidden, and Needs without a
    // text shows no report.
    const bool showFailure = phase.kind() == Phase::Kind::Needs && failure.has_value();
    if (showFailure)
        makeFailureReport();
    if (m_failure) {
        // Worked out before the lines below change the report. A report that is hidden or shows
        // another text counts as new; a refresh with the same text showing does not, so it leaves
        // the focus alone. isVisibleTo ignores whether the window itself is on the screen. The
        // failure is dereferenced only when showFailure holds.
        const bool appears = showFailure && (!m_failure->isVisibleTo(this) || m_failureText->shownText() != *failure);
        m_failure->setVisible(showFailure);
        m_failureText->setTextKeepingPosition(showFailure ? *failure : QString());
        Style::setAccessibleDescription(m_failureText, showFailure ? m_model.appState().statusDetail() : QString());
        // A new failure takes the focus, as desktop programs tell a screen reader of one:
        // it reads the report's name and what happened.
        if (appears)
            m_failureText->setFocus(Qt::OtherFocusReason);
    }

    const bool open = m_model.appState().showLog();
    // After a click the button already agrees with the model and is left alone; this matters when
    // the model changes by itself.
    if (m_disclosure->isChecked() != open)
        m_disclosure->setChecked(open);
    m_disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    if (open)
        makeLogView();
    // Once made, the view is kept and only hidden. While hidden it just marks itself stale, and it
    // reads the log again when shown.
    if (m_logView)
        m_logView->setVisible(open);
}

QWidget *PlayPanel::failureReport()
{
    makeFailureReport();
    return m_failure;
}

SelectableText *PlayPanel::failureText()
{
    makeFailureReport();
    return m_failureText;
}

QPushButton *PlayPanel::copyButton()
{
    makeFailureReport();
    return m_copy;
}

LogView *PlayPanel::logView()
{
    makeLogView();
    return m_logView;
}

void PlayPanel::makeFailureReport()
{
    // The three pointers are set together, so testing this one covers the text box and the copy
    // button too.
    if (m_failure)
        return;
    m_failure = new QWidget;
    m_failureText = new SelectableText;
    m_copy = new QPushButton(QStringLiteral("Copy"));
    m_failure->setObjectName(QStringLiteral("failureReport"));
    auto *failureColumn = new QVBoxLayout(m_failure);
    failureColumn->setContentsMargins(0, 0, 0, 0);
    failureColumn->setSpacing(6);
    auto *failureBox = new RoundedBox(Style::withAlpha(Style::red(), 0.08), 6, 6);
    failureBox->setObjectName(QStringLiteral("failureBox"));
    m_failureText->setObjectName(QStringLiteral("failureText"));
    m_failureText->setAccessibleName(QStringLiteral("Failure report"));
    m_failureText->setFixedHeight(170);
    failureBox->contentLayout()->addWidget(m_failureText);
    failureColumn->addWidget(failureBox);
    m_copy->setObjectName(QStringLiteral("copyFailureButton"));
    m_copy->setAccessibleName(m_copy->text());
    m_copy->setFocusPolicy(Qt::StrongFocus);
    failureColumn->addWidget(m_copy, 0, Qt::AlignLeading);
    // An explicit hide keeps Qt from showing the report when it joins a visible layout. It stays
    // hidden until refresh shows it, also when an accessor made it.
    m_failure->hide();
    auto *column = static_cast<QVBoxLayout *>(layout());
    // The report goes just above the disclosure: with the disclosure at index 5, the report takes
    // 5 and the disclosure moves to 6.
    column->insertWidget(column->indexOf(m_disclosure), m_failure);
    // Made late, they would come last in the Tab chain: they go where they stand.
    QWidget::setTabOrder(m_cancel, m_failureText);
    // Each call puts the second widget right after the first, so the pairs run from Cancel to the
    // text to Copy. They follow the insertion because both widgets must be in the same window.
    QWidget::setTabOrder(m_failureText, m_copy);
    connect(m_copy, &QPushButton::clicked, this, [this] { m_model.copyFailure(); });
}

void PlayPanel::makeLogView()
{
    if (m_logView)
        return;
    m_logView = new LogView(m_model, m_model.log());
    m_logView->hide();
    layout()->addWidget(m_logView);
    QWidget::setTabOrder(m_disclosure, m_logView->textBox());
    QWidget::setTabOrder(m_logView->textBox(), m_logView->copyButton());
}

void PlayPanel::activateDefault()
{
    // Clicking the button sends Return through the same connection as the mouse.
    if (m_play->isEnabled() && m_play->isVisible())
        m_play->click();
}

void PlayPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Style::withAlpha(Style::secondary(this), 0.08));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}
