#pragma once

#include <QLabel>
#include <QUrl>

// A label that is one link: its text is the address it opens. Assistive
// technology hears a link, named by the address, whose press action opens it
// as a click does.
class LinkLabel : public QLabel
{
    Q_OBJECT

public:
    explicit LinkLabel(QWidget *parent = nullptr);

    void setAddress(const QString &address);
    [[nodiscard]] QUrl address() const { return m_address; }
    // Opens the address in the desktop's browser, as a click on the link does.
    void open();

private:
    QUrl m_address;
};
