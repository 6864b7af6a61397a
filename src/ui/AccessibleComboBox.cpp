/*
 * Installs a factory through which Qt gives named, non-editable combo boxes an accessibility
 * interface that reports the current item as the value and leaves the name to QAccessibleWidget.
 * For other objects the factory returns null, and Qt goes on looking elsewhere. Qt keeps the
 * interface it gets, so a combo box needs its accessible name before it is first asked about.
 */
#include "ui/AccessibleComboBox.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>

namespace {

class NamedComboBox : public QAccessibleWidget
{
public:
    explicit NamedComboBox(QComboBox *combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return combo()->currentText();
        return QAccessibleWidget::text(kind);
    }

    // The pop-up list, as Qt's own combo box interface has it.
    int childCount() const override { return combo()->view() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 && combo()->view() ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && combo()->view() && child->object() == combo()->view() ? 0 : -1;
    }

    QStringList actionNames() const override { return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString &action) override
    {
        if (action == showMenuAction() || action == pressAction())
            combo()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    [[nodiscard]] QComboBox *combo() const { return static_cast<QComboBox *>(widget()); }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    auto *combo = qobject_cast<QComboBox *>(object);
    // Qt asks once per class up the inheritance chain, so a subclass gets here when its QComboBox
    // base is asked about, after factories had their turn at the subclass name.
    if (!combo || combo->isEditable() || combo->accessibleName().isEmpty() || className != u"QComboBox")
        return nullptr;
    return new NamedComboBox(combo);
}

} // namespace

void AccessibleComboBox::install()
{
    // A function-local static is initialised once, so later calls install nothing.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}
