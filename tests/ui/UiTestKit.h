#pragma once

#include "core/AppModel.h"
#include "core/ModelTestAccess.h"
#include "install/NetworkSession.h"
#include "support/LogStore.h"
#include "support/Paths.h"
#include "testlib/FakeDesktopServices.h"
#include "testlib/TestHttpServer.h"
#include "testlib/TestKit.h"
#include "ui/ContentView.h"
#include "ui/PlayPanel.h"
#include "testlib/WindowWaits.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTest>

#include <memory>

// A real model with recorded desktop services, shown in a real ContentView.
// The code host is a local server that knows no files, so a Play that gets
// through fails quickly at the game download instead of reaching the network.
class UiTest : public ::testing::Test
{
protected:
    static inline const QString archivePath = QStringLiteral("/brightforge-demos/cliffline-demo/archive/refs/heads/master.zip");

    void SetUp() override
    {
        Paths::removeQuietly(Paths::root());
        Paths::removeQuietly(godotUserData());
        QSettings(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer")).clear();
        qputenv("LANTERNVALE_CODE_HOST", server.address().toUtf8());
        model = std::make_unique<AppModel>(services, session);
        view = std::make_unique<ContentView>(*model);
        view->resize(ContentView::minimumContentWidth, ContentView::minimumContentHeight);
        view->show();
        ASSERT_TRUE(TestSupport::waitForExposed(view.get()));
    }

    void TearDown() override
    {
        view.reset();
        if (model && model->flow().isRunning())
            TestSupport::waitFor([this] { return !model->flow().isRunning(); });
        model.reset();
        qunsetenv("LANTERNVALE_CODE_HOST");
    }

    [[nodiscard]] PlayPanel &panel() const { return *view->playPanel(); }

    static QString godotUserData()
    {
        return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/godot/app_userdata");
    }

    // A game folder with a readable project, so the model knows the game's name.
    void installProject(const QString &name = QStringLiteral("Tether!"))
    {
        TestSupport::writeFile(Paths::gameFolder() + QStringLiteral("/project.godot"),
                               QByteArrayLiteral("config_version=4\n\n[application]\n\nconfig/name=\"") + name.toUtf8()
                                   + QByteArrayLiteral("\"\n"));
        ModelTestAccess::refreshState(*model);
    }

    // Appends count lines "line 0" ... and waits until the store has published them.
    void appendLines(int count, int first = 0)
    {
        for (int i = first; i < first + count; ++i)
            model->log().append(QStringLiteral("line %1").arg(i));
        const QString last = QStringLiteral("line %1").arg(first + count - 1);
        ASSERT_TRUE(TestSupport::waitFor([&] { return !model->log().lines().isEmpty() && model->log().lines().last() == last; }));
    }

    TestHttpServer server;
    FakeDesktopServices services;
    NetworkSession session;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ContentView> view;
};
