#pragma once

#include <QObject>
#include <QString>

class QTimer;

// For the desktop tests: writes, a few times a second, where every named
// control of every shown window is on the screen and what it shows, as JSON,
// to the file named by LANTERNVALE_UI_PROBE. The tests click and type with
// real X input and read this to find their target and the outcome. Does
// nothing unless that variable is set.
class UiProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *variable = "LANTERNVALE_UI_PROBE";

    // Starts the probe when the variable is set; the probe lives as long as parent.
    static void startIfAsked(QObject *parent);

    // The JSON text of one snapshot.
    [[nodiscard]] static QByteArray snapshot();

private:
    UiProbe(const QString &path, QObject *parent);
    void write();

    QString m_path;
    QByteArray m_last;
    QTimer *m_timer;
};
