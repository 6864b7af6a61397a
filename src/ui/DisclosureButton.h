#pragma once

#include <QToolButton>

// A checkable arrow button that shows and hides what belongs to it. Assistive
// technology hears it as expandable, expanded while it is checked; its press
// action toggles it as a click does.
class DisclosureButton : public QToolButton
{
    Q_OBJECT

public:
    explicit DisclosureButton(const QString &text, QWidget *parent = nullptr);
};
