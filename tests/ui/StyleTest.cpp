// The launcher's labels keep the heights they answered; what changes a label's
// height must also change its answer.
#include "ui/Style.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <functional>
#include <memory>

namespace {

const QString shortText = QStringLiteral("Press Play.");
const QString longText = QStringLiteral(
    "Downloads the game and the Godot engine once, about 40 MB for the engine plus the game's files. Nothing to type. "
    "A second sentence makes the text wrap onto a few lines at every width asked for here.");

struct Change
{
    const char *name;
    std::function<void(QLabel &)> apply;
};

// Each row changes one thing after the heights were asked for; the label then
// answers as a new plain QLabel set up the same way does.
TEST(StyleLabel, AHeightAskedForAgainFollowsWhatChanged)
{
    const Change changes[] = {
        {"text", [](QLabel &l) { l.setText(shortText); }},
        {"longer text", [](QLabel &l) { l.setText(longText + longText); }},
        {"font", [](QLabel &l) { l.setFont(Style::title2()); }},
        {"margins", [](QLabel &l) { l.setContentsMargins(30, 12, 30, 12); }},
        {"margin", [](QLabel &l) { l.setMargin(14); }},
        {"indent", [](QLabel &l) { l.setIndent(80); }},
        {"word wrap off", [](QLabel &l) { l.setWordWrap(false); }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        const std::unique_ptr<QLabel> label(Style::label(longText, Style::body()));
        QLabel plain;
        plain.setFont(Style::body());
        plain.setWordWrap(true);
        plain.setTextFormat(Qt::PlainText);
        plain.setAlignment(Qt::AlignLeading | Qt::AlignTop);
        plain.setText(longText);
        for (const int width : {120, 300, 520})
            ASSERT_EQ(label->heightForWidth(width), plain.heightForWidth(width)) << width;

        change.apply(*label);
        change.apply(plain);
        for (const int width : {120, 300, 520, 700})
            EXPECT_EQ(label->heightForWidth(width), plain.heightForWidth(width)) << width;
    }
}

} // namespace
