/*
 * Shows an address as a clickable rich-text link and exposes it to assistive technology as a link.
 * setAddress() fills both the URL, which open() and the accessible value use, and the anchor,
 * which the label follows itself on a click. The accessible press action goes through open()
 * instead.
 */
#include "ui/LinkLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDesktopServices>

namespace {

class AccessibleLink : public QAccessibleWidget
{
public:
    explicit AccessibleLink(LinkLabel *label) : QAccessibleWidget(label, QAccessible::Link) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.linked = true;
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return link()->address().toString();
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString &action) override
    {
        if (action == pressAction())
            link()->open();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    [[nodiscard]] LinkLabel *link() const { return static_cast<LinkLabel *>(widget()); }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (className == u"LinkLabel" && object && object->isWidgetType())
        return new AccessibleLink(static_cast<LinkLabel *>(object));
    return nullptr;
}

} // namespace

LinkLabel::LinkLabel(QWidget *parent) : QLabel(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    // The label opens an activated anchor itself, so linkActivated is not emitted and open() is
    // not involved.
    setOpenExternalLinks(true);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setFocusPolicy(Qt::StrongFocus);
}

void LinkLabel::setAddress(const QString &address)
{
    m_address = QUrl(address);
    // Escaping keeps the markup whole: "x=1&y=2" goes in as "x=1&amp;y=2". One arg() call fills
    // both places and does not scan the inserted text again, so a "%20" in the address survives.
    setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(address.toHtmlEscaped()));
    setAccessibleName(address);
}

void LinkLabel::open()
{
    QDesktopServices::openUrl(m_address);
}
