// Writes a picture of the window in every state into <build>/renders/, for
// looking at the layout. Each picture is also checked to be non-empty.
#include "UiTestSupport.h"

#include "ui/AboutView.h"
#include "ui/SettingsView.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>

namespace {

class RenderTest : public UiTest
{
protected:
    static QString folder()
    {
        const QString path = QStringLiteral(LV_BINARY_DIR "/renders");
        QDir().mkpath(path);
        return path;
    }

    void save(QWidget &widget, const QString &name)
    {
        QApplication::processEvents();
        const QPixmap picture = widget.grab();
        ASSERT_FALSE(picture.isNull());
        EXPECT_TRUE(picture.save(folder() + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
    }

    // The whole content, not only what the viewport shows.
    void saveContent(const QString &name)
    {
        QApplication::processEvents();
        save(*view, name);
        save(*view->widget(), name + QStringLiteral("-full"));
    }
};

TEST_F(RenderTest, EveryState)
{
    const QString step1 = QStringLiteral("Step 1 of 4 \u00B7 Downloading the game from GitHub\u2026");
    saveContent(QStringLiteral("01-not-downloaded"));
    model->setStateForTesting(Phase::Kind::Downloading, step1, 0.42, QStringLiteral("16.8 MB of 40.1 MB \u00B7 3.2 MB/s"));
    saveContent(QStringLiteral("02-downloading-determinate"));
    model->setStateForTesting(Phase::Kind::Downloading, step1);
    saveContent(QStringLiteral("03-downloading-indeterminate"));
    model->setStateForTesting(Phase::Kind::SettingUp, QStringLiteral("Step 3 of 4 \u00B7 Importing the game's assets (12 left)\u2026"));
    saveContent(QStringLiteral("04-setting-up"));
    model->setStateForTesting(Phase::Kind::Ready);
    saveContent(QStringLiteral("05-ready"));
    model->setStateForTesting(Phase::Kind::Playing, {}, {}, {}, {}, true);
    saveContent(QStringLiteral("06-playing-starting"));
    model->setStateForTesting(Phase::Kind::Playing);
    saveContent(QStringLiteral("07-playing-confirmed"));

    QStringList report{QStringLiteral("What happened: The game could not be downloaded (HTTP 404)."), QString(),
                       QStringLiteral("Last log lines:")};
    for (int i = 0; i < 30; ++i)
        report << QStringLiteral("engine line %1: ERROR: some long engine message that goes on and on to show wrapping").arg(i);
    model->setStateForTesting(Phase::needs(QStringLiteral("The game could not be downloaded (HTTP 404).")), {}, {}, {},
                              report.join(QLatin1Char('\n')));
    saveContent(QStringLiteral("08-needs-with-report"));

    model->setStateForTesting(Phase::Kind::Ready);
    appendLines(301);
    model->setShowLog(true);
    saveContent(QStringLiteral("09-log-open-301-lines"));
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    save(*view, QStringLiteral("09-log-open-301-lines-scrolled"));

    model->setShowLog(false);
    TestSupport::writeFile(Paths::engineFolder() + QStringLiteral("/engine.bin"), QByteArray(2500000, 'e'));
    view->settingsView()->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->settingsView()));
    ASSERT_TRUE(TestSupport::waitFor([this] { return !model->installedSize().isEmpty(); }));
    save(*view->settingsView(), QStringLiteral("10-settings"));
    view->settingsView()->accept();

    view->aboutView()->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->aboutView()));
    save(*view->aboutView(), QStringLiteral("11-about"));
    view->aboutView()->accept();
}

} // namespace
