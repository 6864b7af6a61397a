#pragma once

#include <QString>

// The desktop services that need a person: alerts, the clipboard and the file
// manager. The real one lives with the widgets; tests use a recording fake.
class DesktopServices
{
public:
    virtual ~DesktopServices() = default;

    // A modal alert: title as text, message as informative text, the action
    // button first and default, then "Cancel". True only for the action button.
    virtual bool confirm(const QString &title, const QString &message, const QString &button) = 0;
    // Clears the clipboard and puts text on it.
    virtual void setClipboardText(const QString &text) = 0;
    // Opens a folder in the file manager.
    virtual void openFolder(const QString &folder) = 0;
    // Shows the file manager with path selected (or its containing folder when no file manager answers).
    virtual void revealInFileManager(const QString &path) = 0;
};
