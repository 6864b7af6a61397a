/*
 * Polls the application's widgets on a timer and keeps a JSON file in step with what they show.
 * The timer calls write(), which takes a snapshot() and replaces the file only when the bytes
 * differ from those last stored. snapshot() walks the visible top-level windows and has describe()
 * turn each one and its chosen children into JSON objects. Live widgets are read throughout, so
 * this must run on the GUI thread.
 */
#include "ui/UiProbe.h"

#include "ui/SelectableText.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int intervalMs = 150;

QJsonObject describe(const QWidget *widget)
{
    // Global coordinates, so that nested controls and windows share one origin. For a window this
    // is its client area, without the frame.
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    QJsonObject item{{QStringLiteral("name"), widget->objectName()},
                     {QStringLiteral("x"), origin.x()},
                     {QStringLiteral("y"), origin.y()},
                     {QStringLiteral("w"), widget->width()},
                     {QStringLiteral("h"), widget->height()},
                     {QStringLiteral("visible"), widget->isVisible()},
                     {QStringLiteral("enabled"), widget->isEnabled()},
                     {QStringLiteral("focus"), widget->hasFocus()}};
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        item.insert(QStringLiteral("text"), label->text());
    } else if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        item.insert(QStringLiteral("text"), button->text());
        item.insert(QStringLiteral("checked"), button->isChecked());
    } else if (const auto *combo = qobject_cast<const QComboBox *>(widget)) {
        item.insert(QStringLiteral("text"), combo->currentText());
        item.insert(QStringLiteral("popup"), combo->view() && combo->view()->isVisible());
        item.insert(QStringLiteral("index"), combo->currentIndex());
        QJsonArray items;
        for (int i = 0; i < combo->count(); ++i)
            items.append(combo->itemText(i));
        item.insert(QStringLiteral("items"), items);
    } else if (const auto *text = qobject_cast<const SelectableText *>(widget)) {
        // The laid-out text can be long; its size and its ends tell enough.
        const QString shown = text->toPlainText();
        item.insert(QStringLiteral("length"), shown.size());
        // The two ends overlap below 400 characters: a text of 300 repeats its middle 100, and one
        // of 10 appears twice. length holds the true size.
        item.insert(QStringLiteral("text"), shown.left(200) + QStringLiteral("\n") + shown.right(200));
    }
    return item;
}

} // namespace

void UiProbe::startIfAsked(QObject *parent)
{
    const QString path = qEnvironmentVariable(variable);
    // An empty value counts as unset. The parent owns the object, so the pointer is not kept.
    if (!path.isEmpty())
        new UiProbe(path, parent);
}

UiProbe::UiProbe(const QString &path, QObject *parent) : QObject(parent), m_path(path), m_timer(new QTimer(this))
{
    m_timer->setInterval(intervalMs);
    connect(m_timer, &QTimer::timeout, this, &UiProbe::write);
    // The first write comes one interval later, and only while an event loop runs.
    m_timer->start();
}

QByteArray UiProbe::snapshot()
{
    QJsonArray windows;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        // A hidden window is left out whole, while a hidden child of a shown one can still be
        // listed, with visible false.
        if (!top->isVisible())
            continue;
        QJsonObject window = describe(top);
        window.insert(QStringLiteral("title"), top->windowTitle());
        window.insert(QStringLiteral("active"), top->isActiveWindow());
        // Where the keys go once the window is active again (hasFocus is false while it is not).
        window.insert(QStringLiteral("focusWidget"), top->focusWidget() ? top->focusWidget()->objectName() : QString());
        window.insert(QStringLiteral("class"), QString::fromLatin1(top->metaObject()->className()));
        QJsonArray children;
        for (const QWidget *child : top->findChildren<QWidget *>()) {
            // A sheet's controls belong to the sheet's own window.
            if (child->window() != top)
                continue;
            // Named controls, and the unnamed buttons of alerts.
            if (!child->objectName().isEmpty() || qobject_cast<const QAbstractButton *>(child))
                children.append(describe(child));
        }
        window.insert(QStringLiteral("widgets"), children);
        windows.append(window);
    }
    // QJsonObject keeps its keys sorted, so their order never makes two equal states differ in
    // write()'s comparison.
    return QJsonDocument(QJsonObject{{QStringLiteral("platform"), QGuiApplication::platformName()}, {QStringLiteral("windows"), windows}})
        .toJson(QJsonDocument::Compact);
}

void UiProbe::write()
{
    const QByteArray data = snapshot();
    if (data == m_last)
        return;
    // Replaced whole, as the tests read it at any moment; a diagnostic for them,
    // nothing the launcher vouches for, so never flushed to the disk.
    QSaveFile file(m_path);
    // m_last moves on only after a successful commit, so a failed write is tried again at the next
    // tick. After a short write commit() is skipped and the old file stays.
    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit())
        m_last = data;
}
