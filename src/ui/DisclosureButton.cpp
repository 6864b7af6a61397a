/*
 * Gives the button an accessible interface that reports whether it is expanded and offers a press
 * action. The first constructor call installs a factory, through which Qt gets that interface when
 * one is needed. The interface reads its states from the button on each query, so a toggle only
 * has to announce that something changed.
 */
#include "ui/DisclosureButton.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class AccessibleDisclosure : public QAccessibleWidget
{
public:
    explicit AccessibleDisclosure(DisclosureButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = button()->isChecked();
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (button()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &action) override
    {
        // Checks the enabled state again, since a client may call this without asking for the
        // names first.
        if (action == pressAction() && button()->isEnabled())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    [[nodiscard]] DisclosureButton *button() const { return static_cast<DisclosureButton *>(widget()); }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (className == u"DisclosureButton" && object && object->isWidgetType())
        return new AccessibleDisclosure(static_cast<DisclosureButton *>(object));
    // Null leaves the object to Qt's other factories.
    return nullptr;
}

} // namespace

DisclosureButton::DisclosureButton(const QString &text, QWidget *parent) : QToolButton(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
    setText(text);
    setAccessibleName(text);
    setCheckable(true);
    connect(this, &QToolButton::toggled, this, [this] {
        QAccessible::State changed;
        // The set bit names the state that changed, not its new value: collapsing sends it too,
        // and state() then reports expanded as false.
        changed.expanded = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    });
}
