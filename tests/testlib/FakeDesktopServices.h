#pragma once

#include "core/DesktopServices.h"

#include <QList>
#include <QString>

#include <functional>

// Records every request and answers alerts from a queue (true when the queue is empty
// unless defaultAnswer says otherwise).
class FakeDesktopServices : public DesktopServices
{
public:
    struct Alert
    {
        QString title;
        QString message;
        QString button;
    };

    bool confirm(const QString &title, const QString &message, const QString &button) override
    {
        alerts.append({title, message, button});
        if (duringQuestion)
            duringQuestion();
        return answers.isEmpty() ? defaultAnswer : answers.takeFirst();
    }
    void setClipboardText(const QString &text) override
    {
        clipboard = text;
        ++clipboardWrites;
    }
    void openFolder(const QString &folder) override { openedFolders.append(folder); }
    void revealInFileManager(const QString &path) override { revealedPaths.append(path); }

    // Runs while the question is open, before it is answered (what a player does meanwhile).
    std::function<void()> duringQuestion;
    QList<bool> answers;
    bool defaultAnswer = true;
    QList<Alert> alerts;
    QString clipboard = QStringLiteral("(untouched)");
    int clipboardWrites = 0;
    QStringList openedFolders;
    QStringList revealedPaths;
};
