#pragma once

#include "core/DesktopServices.h"

#include <QObject>

// The desktop services on a Linux desktop: message boxes, the clipboard, and
// the file manager reached through the freedesktop FileManager1 interface.
class QtDesktopServices : public QObject, public DesktopServices
{
    Q_OBJECT

public:
    // How long the file manager may take to answer before the folder is opened instead.
    static constexpr int fileManagerTimeoutMs = 3000;

    explicit QtDesktopServices(QObject *parent = nullptr);

    bool confirm(const QString &title, const QString &message, const QString &button) override;
    void setClipboardText(const QString &text) override;
    void openFolder(const QString &folder) override;
    void revealInFileManager(const QString &path) override;
};
