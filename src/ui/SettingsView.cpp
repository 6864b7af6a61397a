/*
 * Shows the model's play settings and maintenance actions in a window-modal dialog and holds no
 * setting of its own. A user's choice goes from a widget to AppModel, and the change signals of
 * the model, its AppState and its flow lead back to refresh(), which writes the model's state into
 * the widgets. That loop ends because the handlers do not pass on what refresh() itself sets. Each
 * refresh() closes with fitHeight(), since a changed text or a hidden note changes the height the
 * content needs.
 */
#include "ui/SettingsView.h"

#include "core/AppModel.h"
#include "ui/AccessibleComboBox.h"
#include "ui/SegmentButton.h"
#include "ui/Style.h"
#include "ui/UiTexts.h"

#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The button has no parent yet: it becomes the dialog's child, and is deleted with it, once its
// row is in the dialog's layout. The accessible name is set once here, so code that changes the
// text later has to set the name too, as refresh() does for m_remove.
QPushButton *button(const QString &text, const QString &name)
{
    auto *result = new QPushButton(text);
    result->setObjectName(name);
    result->setAccessibleName(text);
    result->setFocusPolicy(Qt::StrongFocus);
    // Return presses the focused button; "Done" where the focus is on no button.
    result->setAutoDefault(true);
    return result;
}

SegmentButton *segment(const QString &text, const QString &name)
{
    auto *result = new SegmentButton(text);
    result->setObjectName(name);
    result->setAccessibleName(text);
    return result;
}

// A line between groups is a separator to assistive technology, not a nameless frame.
QAccessibleInterface *dividers(const QString &className, QObject *object)
{
    // Labels and other QFrame subclasses pass this cast as well, so the class name and the line
    // shape are tested too.
    auto *frame = qobject_cast<QFrame *>(object);
    if (className == u"QFrame" && frame && (frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine))
        return new QAccessibleWidget(frame, QAccessible::Separator);
    // Null leaves the object to the other accessibility factories.
    return nullptr;
}

QLabel *note(const QString &text, const QString &name)
{
    QLabel *label = Style::label(text, Style::caption(), nullptr, name);
    Style::makeSecondary(label);
    return label;
}

} // namespace

// removeLabel() is static, so it can be called before the dialog is complete. With no size it
// gives the plain wording, which stands until refresh() asks the model.
SettingsView::SettingsView(AppModel &model, QWidget *parent)
    : QDialog(parent), m_model(model), m_windowGroup(new QButtonGroup(this)),
      m_windowed(segment(QStringLiteral("Windowed"), QStringLiteral("windowedButton"))),
      m_fullscreen(segment(QStringLiteral("Fullscreen"), QStringLiteral("fullscreenButton"))), m_resolution(new QComboBox),
      m_update(button(QStringLiteral("Update the game"), QStringLiteral("updateButton"))),
      m_reinstall(button(QStringLiteral("Reinstall"), QStringLiteral("reinstallButton"))),
      m_reveal(button(QStringLiteral("Show in File Manager"), QStringLiteral("revealButton"))),
      m_saves(button(QStringLiteral("Show saves"), QStringLiteral("savesButton"))),
      m_noSaves(note(QStringLiteral("No saves yet (Godot's user folder does not exist)."), QStringLiteral("noSavesNote"))),
      m_remove(button(removeLabel({}), QStringLiteral("removeButton"))), m_done(button(QStringLiteral("Done"), QStringLiteral("doneButton")))
{
    setObjectName(QStringLiteral("settingsView"));
    setWindowTitle(QStringLiteral("Settings"));
    setAccessibleName(QStringLiteral("Settings"));
    // The modality comes before setModal(true), which keeps one that is already set but would pick
    // application modality if there were none. In the other order the sheet would be
    // application-modal for a moment.
    setWindowModality(Qt::WindowModal);
    setModal(true);
    setFixedWidth(sheetWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    column->addWidget(Style::label(QStringLiteral("Settings"), Style::title2(), nullptr, QStringLiteral("settingsTitle")));

    auto *windowRow = new QHBoxLayout;
    auto *windowLabel = Style::label(QStringLiteral("Window"), Style::body(), nullptr, QStringLiteral("windowLabel"));
    windowLabel->setWordWrap(false);
    windowLabel->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    windowRow->addWidget(windowLabel);
    // One choice, heard by its label's name.
    auto *choice = new QWidget;
    choice->setObjectName(QStringLiteral("windowChoice"));
    choice->setAccessibleName(QStringLiteral("Window"));
    auto *segments = new QHBoxLayout(choice);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    for (SegmentButton *option : {m_windowed, m_fullscreen})
        segments->addWidget(option);
    m_windowGroup->setExclusive(true);
    // The ids carry the meaning in the idToggled handler: 1 is fullscreen, 0 is windowed.
    m_windowGroup->addButton(m_windowed, 0);
    m_windowGroup->addButton(m_fullscreen, 1);
    windowRow->addWidget(choice, 1);
    windowLabel->setBuddy(m_windowed);
    column->addLayout(windowRow);

    auto *resolutionRow = new QHBoxLayout;
    auto *resolutionLabel = Style::label(QStringLiteral("Resolution"), Style::body(), nullptr, QStringLiteral("resolutionLabel"));
    resolutionLabel->setWordWrap(false);
    resolutionLabel->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    resolutionRow->addWidget(resolutionLabel);
    m_resolution->setObjectName(QStringLiteral("resolutionPicker"));
    AccessibleComboBox::install();
    m_resolution->setAccessibleName(QStringLiteral("Resolution"));
    m_resolution->setFocusPolicy(Qt::StrongFocus);
    // Items are added in the order of Resolution::all(), so a picker index is also an index into
    // that list. The activated handler and refresh() both rely on this; sorting or inserting an
    // item would select the wrong resolution.
    for (const auto choice : Resolution::all())
        m_resolution->addItem(label(choice), Resolution::text(choice));
    resolutionLabel->setBuddy(m_resolution);
    resolutionRow->addWidget(m_resolution, 1);
    column->addLayout(resolutionRow);

    column->addWidget(note(QStringLiteral("Applies the next time you press Play."), QStringLiteral("appliesNote")));

    // The initialiser of a local static runs once, so the first sheet installs the factory and
    // later sheets use the same one.
    static const bool dividersInstalled = [] {
        QAccessible::installFactory(dividers);
        return true;
    }();
    Q_UNUSED(dividersInstalled);
    auto *divider = new QFrame;
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto *maintenanceRow = new QHBoxLayout;
    maintenanceRow->addWidget(m_update);
    maintenanceRow->addWidget(m_reinstall);
    maintenanceRow->addStretch(1);
    column->addLayout(maintenanceRow);
    column->addWidget(note(QStringLiteral("Updating downloads the game again. Save files are kept; they live in Godot's own folder."),
                           QStringLiteral("updateNote")));

    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(m_reveal);
    folderRow->addWidget(m_saves);
    folderRow->addStretch(1);
    column->addLayout(folderRow);
    column->addWidget(m_noSaves);

    // The destructive role: red text.
    QPalette removePalette = m_remove->palette();
    removePalette.setColor(QPalette::ButtonText, Style::red());
    m_remove->setPalette(removePalette);
    column->addWidget(m_remove, 0, Qt::AlignLeading);

    auto *doneRow = new QHBoxLayout;
    doneRow->addStretch(1);
    m_done->setAutoDefault(true);
    m_done->setDefault(true);
    doneRow->addWidget(m_done);
    column->addLayout(doneRow);

    // Toggled, not clicked: a screen reader's or the arrow keys' choice counts as a click does.
    connect(m_windowGroup, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // An exclusive group also reports the button that is switched off, hence the test of
        // checked. The comparison keeps refresh() from writing back: with the model at fullscreen
        // it checks id 1, true equals true, and nothing is set. A click on Windowed gives id 0,
        // true differs from false, and setFullscreen(false) is called.
        if (checked && m_model.fullscreen() != (id == 1))
            m_model.setFullscreen(id == 1);
    });
    // QComboBox sends activated for a user's choice only, not for setCurrentIndex(), so refresh()
    // does not come back through here.
    connect(m_resolution, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < Resolution::all().size())
            m_model.setResolution(Resolution::all().at(index));
    });
    // Both close the sheet once their alert has been answered, whatever the answer.
    connect(m_update, &QPushButton::clicked, this, [this] {
        m_model.updateGame();
        accept();
    });
    connect(m_reinstall, &QPushButton::clicked, this, [this] {
        m_model.reinstall();
        accept();
    });
    // Unlike the two above, these three actions leave the sheet open.
    connect(m_reveal, &QPushButton::clicked, this, [this] { m_model.showInFileManager(); });
    connect(m_saves, &QPushButton::clicked, this, [this] { m_model.showSaves(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { m_model.removeEverything(); });
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);

    // The braced list needs one type, so the signals in it must share a class and a signature. One
    // that differs needs a connect of its own.
    for (auto signal : {&AppState::phaseChanged, &AppState::installedSizeChanged, &AppState::infoChanged})
        connect(&m_model.appState(), signal, this, &SettingsView::refresh);
    connect(&m_model.flow(), &FlowSession::runningChanged, this, &SettingsView::refresh);
    for (auto signal : {&AppModel::fullscreenChanged, &AppModel::resolutionChanged})
        connect(&m_model, signal, this, &SettingsView::refresh);
    // Last, because it needs the finished layout for the height and takes the first values from
    // the model.
    refresh();
}

QString SettingsView::label(ResolutionChoice choice)
{
    if (choice == ResolutionChoice::GameDefault)
        return QStringLiteral("Game default");
    // A text of 1280x720 would be shown as 1280 × 720.
    return Resolution::text(choice).replace(QLatin1Char('x'), QStringLiteral(" \u00D7 "));
}

QString SettingsView::removeLabel(const QString &installedSize)
{
    if (installedSize.isEmpty())
        return UiTexts::removeEverything();
    return UiTexts::removeEverything(installedSize);
}

void SettingsView::refresh()
{
    // Also while a flow runs in a phase that is not busy: the model refuses them then.
    const bool busy = m_model.appState().phase().isBusy() || m_model.flow().isRunning();
    (m_model.fullscreen() ? m_fullscreen : m_windowed)->setChecked(true);
    // A resolution that is not in the list gives -1, which leaves the picker with nothing
    // selected.
    m_resolution->setCurrentIndex(static_cast<int>(Resolution::all().indexOf(m_model.resolution())));
    m_update->setEnabled(!busy);
    m_reinstall->setEnabled(!busy);
    // The saves folder is looked up on the disk at every redraw.
    const bool hasSaves = m_model.savesFolder().has_value();
    // The button and the note are opposites: either the saves can be opened or the note says why
    // not.
    m_saves->setEnabled(hasSaves);
    m_noSaves->setVisible(!hasSaves);
    const QString remove = removeLabel(m_model.appState().installedSize());
    m_remove->setText(remove);
    m_remove->setAccessibleName(remove);
    m_remove->setEnabled(!busy);
    // After every text and visibility change above, so that the height counts them.
    fitHeight();
}

void SettingsView::showEvent(QShowEvent *event)
{
    // The size is asked for before refresh() puts it in the remove button's text, and both come
    // before the base class handles the event. Refreshing at each show also finds a saves folder
    // that appeared while the sheet was closed.
    m_model.updateSize();
    refresh();
    QDialog::showEvent(event);
}

void SettingsView::fitHeight()
{
    // Fixed width; as high as the content at that width.
    QLayout *column = layout();
    // Applies pending layout changes first, so that the height is not taken from before the texts
    // and the note changed.
    column->activate();
    // Wrapped labels need more height the narrower they are, so the height is asked for at
    // sheetWidth; the plain size hint could assume another width.
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(sheetWidth) : column->totalSizeHint().height();
    // Sets the minimum and the maximum together, so a later call can shrink the sheet as well as
    // grow it.
    setFixedHeight(height);
}
