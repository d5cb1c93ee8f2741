// The settings window: its pane list by role, a pane built afresh at each selection, the footer's
// mascot, closing keys, and the General and Updates panes driven through their controls.

#include "inbox/inboxstore.h"
#include "mascot/botcharacter.h"
#include "platform/badge.h"
#include "platform/updater.h"
#include "settings/accountpanes.h"
#include "settings/appversion.h"
#include "settings/thiscomputerpane.h"
#include "settings/generalpane.h"
#include "settings/notificationspane.h"
#include "settings/settingsform.h"
#include "settings/settingsview.h"
#include "settings/updatespane.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include "settingsfixture.h"
#include "support/testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>

using namespace settingsfixture;

namespace {

QStringList rowTitles(const MacSettingsView &view)
{
    QStringList out;
    for (int i = 0; i < view.paneList()->count(); ++i)
        out.append(view.paneList()->item(i)->text());
    return out;
}

QString title(const MacSettingsView &view)
{
    return view.findChild<QLabel *>(QStringLiteral("paneTitle"))->text();
}

void setRole(Session *session, const std::optional<QString> &role)
{
    std::optional<Me> me = session->account()->me();
    QVERIFY(me && me->org);
    me->org->role = role;
    session->account()->setMe(me);
}

QAbstractButton *themeButton(QWidget *pane, const QString &label)
{
    for (QAbstractButton *b : pane->findChildren<QAbstractButton *>())
        if (b->accessibleName() == label && b->property("themeValue").isValid())
            return b;
    return nullptr;
}

} // namespace

class TestSettingsWindow : public QObject {
    Q_OBJECT
    Service service;
    std::optional<Me> signedIn;

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        signedIn = service.session->account()->me();
        FooterMascot::periodMs() = 60 * 60 * 1000; // tests step the mascot by hand
    }
    void init()
    {
        service.reset(QString::fromLatin1(QTest::currentTestFunction()));
        service.session->account()->setMe(signedIn);
        Motion::instance()->setReduceMotion(false);
    }

    void opensOnGeneral()
    {
        setRole(service.session, QStringLiteral("member"));
        MacSettingsView view(service.env());
        view.show();
        QCOMPARE(view.size(), QSize(760, 560));
        QCOMPARE(view.pane(), SettingsPane::general);
        QCOMPARE(title(view), QStringLiteral("General"));
        QVERIFY(qobject_cast<GeneralPane *>(view.paneView()));
        QCOMPARE(view.paneList()->currentRow(), 0);
        QCOMPARE(view.paneList()->parentWidget()->width(), 230);
        QCOMPARE(rowTitles(view), QStringList({"General", "Notifications", "Devices", "This Computer", "Memory",
                                               "Connectors", "Usage & Billing", "Updates"}));
    }

    // Each selection builds its pane anew, so a pane's state lives only while it is shown.
    void selectingRebuildsThePane()
    {
        MacSettingsView view(service.env());
        view.show();
        QPointer<QWidget> general = view.paneView();
        view.paneList()->setCurrentRow(1);
        QCOMPARE(view.pane(), SettingsPane::notifications);
        QCOMPARE(title(view), QStringLiteral("Notifications"));
        QVERIFY(qobject_cast<NotificationsPane *>(view.paneView()));
        QVERIFY(general.isNull());
        QPointer<QWidget> notifications = view.paneView();
        view.paneList()->setCurrentRow(0);
        view.paneList()->setCurrentRow(1);
        QVERIFY(notifications.isNull());
        auto *again = qobject_cast<NotificationsPane *>(view.paneView());
        QVERIFY(again);
        // Built anew, it loads anew.
        QSignalSpy loaded(again, &NotificationsPane::botsLoaded);
        QVERIFY(loaded.wait(20000));
        QCOMPARE(service.server.requests("GET", "/api/notifications/settings").size(), size_t(2));
    }

    // The Members row comes and goes with the role, without moving the selection.
    void membersFollowTheRole()
    {
        setRole(service.session, QStringLiteral("member"));
        MacSettingsView view(service.env());
        view.show();
        view.setPane(SettingsPane::updates);
        QVERIFY(!rowTitles(view).contains(QStringLiteral("Members")));

        setRole(service.session, QStringLiteral("admin"));
        QCOMPARE(rowTitles(view).last(), QStringLiteral("Members"));
        QCOMPARE(view.pane(), SettingsPane::updates);
        QCOMPARE(view.paneList()->currentItem()->text(), QStringLiteral("Updates"));

        view.paneList()->setCurrentRow(8);
        QCOMPARE(view.pane(), SettingsPane::members);
        QPointer<QWidget> members = view.paneView();
        setRole(service.session, QStringLiteral("member"));
        QVERIFY(!rowTitles(view).contains(QStringLiteral("Members")));
        QCOMPARE(view.pane(), SettingsPane::members);
        QCOMPARE(title(view), QStringLiteral("Members"));
        QCOMPARE(view.paneView(), members.data());

        service.session->account()->setMe(std::nullopt);
        QCOMPARE(rowTitles(view).size(), 8);
    }

    // Every 4 seconds the next pose, starting with "wink"; "idle" alone under reduce motion.
    void footerCycle()
    {
        MacSettingsView view(service.env());
        view.show();
        auto *mascot = view.findChild<FooterMascot *>();
        QVERIFY(mascot);
        QVERIFY(mascot->character()->accessibleName().isEmpty());
        QCOMPARE(mascot->shape(), QStringLiteral("idle"));
        QVERIFY(mascot->isCycling());
        QStringList seen;
        for (int i = 0; i < 7; ++i) {
            mascot->step();
            seen.append(mascot->shape());
        }
        QCOMPARE(seen, QStringList({"wink", "thinking", "idle", "play", "sleep", "idle", "wink"}));

        Motion::instance()->setReduceMotion(true);
        QCOMPARE(mascot->shape(), QStringLiteral("idle"));
        QVERIFY(!mascot->isCycling());
        Motion::instance()->setReduceMotion(false);
        QVERIFY(mascot->isCycling());
        mascot->step();
        QCOMPARE(mascot->shape(), QStringLiteral("wink"));
        view.hide();
        QVERIFY(!mascot->isCycling());
    }

    void closingKeys_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    }
    void closingKeys()
    {
        QFETCH(QKeySequence, keys);
        MacSettingsView view(service.env());
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTest::keySequence(&view, keys);
        QVERIFY(!view.isVisible());
    }

    void generalAccount()
    {
        std::optional<Me> me = service.session->account()->me();
        me->user->name = QStringLiteral("ada Lovelace");
        me->user->email = QStringLiteral("ada@vantrel.test");
        service.session->account()->setMe(me);
        GeneralPane pane(service.env());
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("avatar"))->text(), QStringLiteral("A"));
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("name"))->text(), QStringLiteral("ada Lovelace"));
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("email"))->text(), QStringLiteral("ada@vantrel.test"));

        QApplication::clipboard()->setImage(QImage(4, 4, QImage::Format_ARGB32));
        pane.findChild<QAbstractButton *>(QStringLiteral("copyEmail"))->click();
        const QMimeData *data = QApplication::clipboard()->mimeData();
        QCOMPARE(data->text(), QStringLiteral("ada@vantrel.test"));
        QVERIFY(!data->hasImage());

        me->user->name = std::nullopt;
        service.session->account()->setMe(me);
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("name"))->text(), QStringLiteral("ada@vantrel.test"));
        me->user->name = QString();
        service.session->account()->setMe(me);
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("avatar"))->text(), QString());
        service.session->account()->setMe(std::nullopt);
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("email"))->text(), QString());

        int signOuts = 0;
        SettingsEnv env = service.env();
        env.signOut = [&] { ++signOuts; };
        GeneralPane signedOut(env);
        signedOut.findChild<QPushButton *>(QStringLiteral("signOut"))->click();
        QCOMPARE(signOuts, 1);
    }

    void avatarInitials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("lower case") << "ada"
                                    << "A";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("accented") << QStringLiteral("\u00e9mile") << QStringLiteral("\u00c9");
        QTest::newRow("emoji") << QStringLiteral("\U0001F600 Joy") << QStringLiteral("\U0001F600");
        QTest::newRow("combining mark") << QStringLiteral("e\u0301va") << QStringLiteral("E\u0301");
    }
    void avatarInitials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(avatarInitial(name), initial);
    }

    // A choice is stored and applied at once; an unknown stored value selects nothing.
    void generalTheme()
    {
        GeneralPane pane(service.env());
        QVERIFY(themeButton(&pane, QStringLiteral("Auto"))->isChecked());
        QVERIFY(!themeButton(&pane, QStringLiteral("Dark"))->isChecked());
        QVERIFY(!service.prefs->contains(QStringLiteral("theme")));

        themeButton(&pane, QStringLiteral("Dark"))->click();
        QCOMPARE(service.prefs->stringValue(QStringLiteral("theme")), QStringLiteral("dark"));
        QCOMPARE(Theme::side(), Theme::Side::Dark);
        QVERIFY(themeButton(&pane, QStringLiteral("Dark"))->isChecked());
        QVERIFY(!themeButton(&pane, QStringLiteral("Auto"))->isChecked());
        // A second click on the chosen one keeps it chosen.
        themeButton(&pane, QStringLiteral("Dark"))->click();
        QVERIFY(themeButton(&pane, QStringLiteral("Dark"))->isChecked());

        themeButton(&pane, QStringLiteral("Light"))->click();
        QCOMPARE(Theme::side(), Theme::Side::Light);

        service.prefs->setValue(QStringLiteral("theme"), QStringLiteral("sepia"));
        for (const char *label : {"Light", "Dark", "Auto"})
            QVERIFY(!themeButton(&pane, QString::fromLatin1(label))->isChecked());
        Theme::applyAppearance(QStringLiteral("light"));
    }

    void generalStartupAndShortcut()
    {
        SettingsEnv env = service.env();
        GeneralPane pane(env);
        auto *login = pane.findChild<settingsform::Switch *>(QStringLiteral("openAtLogin"));
        QVERIFY(!login->isChecked());
        login->click();
        QVERIFY(QFile::exists(env.autostart.entryPath()));
        QVERIFY(login->isChecked());
        QVERIFY(!pane.loginError());
        login->click();
        QVERIFY(!QFile::exists(env.autostart.entryPath()));
        QVERIFY(!login->isChecked());

        auto *tray = pane.findChild<settingsform::Switch *>(QStringLiteral("showInTray"));
        QVERIFY(tray->isChecked());
        QVERIFY(!service.prefs->contains(QStringLiteral("showMenuBarIcon")));
        tray->click();
        QCOMPARE(service.prefs->boolValue(QStringLiteral("showMenuBarIcon")), false);

        auto *shortcut = pane.findChild<QComboBox *>(QStringLiteral("shortcut"));
        QCOMPARE(shortcut->count(), 5);
        QCOMPARE(shortcut->currentData().toString(), QStringLiteral("optShift"));
        QCOMPARE(shortcut->itemText(4), QStringLiteral("Off"));
        shortcut->setCurrentIndex(4);
        emit shortcut->activated(4);
        QCOMPARE(service.prefs->stringValue(QStringLiteral("quickAskHotkey")), QStringLiteral("off"));
        service.prefs->setValue(QStringLiteral("quickAskHotkey"), QStringLiteral("hyper"));
        QCOMPARE(shortcut->currentIndex(), -1);
        service.prefs->setValue(QStringLiteral("quickAskHotkey"), QStringLiteral("cmdShift"));
        QCOMPARE(shortcut->currentData().toString(), QStringLiteral("cmdShift"));
    }

    // A failure to write the entry shows its text, and the switch shows what is on disk.
    void generalStartupError()
    {
        SettingsEnv env = service.env();
        const QString blocked = service.home.filePath(QStringLiteral("blocked"));
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        env.autostart = Autostart(blocked, QStringLiteral("/usr/bin/vantrel"));
        GeneralPane pane(env);
        pane.show();
        pane.findChild<settingsform::Switch *>(QStringLiteral("openAtLogin"))->click();
        QVERIFY(pane.loginError());
        auto *error = pane.findChild<QLabel *>(QStringLiteral("loginError"));
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), *pane.loginError());
        QVERIFY(!pane.findChild<settingsform::Switch *>(QStringLiteral("openAtLogin"))->isChecked());
    }

    // Beta starts one background check; Production and merely opening the pane start none.
    void updatesPane()
    {
        service.server.on("GET", "/feed.json",
                          standin::Reply::json(R"({"channels":{"production":{"version":"0.0.1"}}})"));
        Updater updater(QUrl(QString::fromStdString(service.server.origin()) + QStringLiteral("/feed.json")),
                        QStringLiteral("0.1.0"), {}, service.prefs.get());
        QSignalSpy checked(&updater, &Updater::checked);
        SettingsEnv env = service.env();
        env.updater = &updater;
        service.prefs->setValue(QStringLiteral("updateChannel"), QStringLiteral("beta"));
        {
            UpdatesPane pane(env);
            QCOMPARE(pane.findChild<QComboBox *>(QStringLiteral("channel"))->currentText(), QStringLiteral("Beta"));
        }
        service.prefs->setValue(QStringLiteral("updateChannel"), QStringLiteral("production"));
        UpdatesPane pane(env);
        auto *channel = pane.findChild<QComboBox *>(QStringLiteral("channel"));
        QCOMPARE(channel->currentText(), QStringLiteral("Production"));
        channel->setCurrentIndex(1);
        emit channel->activated(1);
        QCOMPARE(service.prefs->stringValue(QStringLiteral("updateChannel")), QStringLiteral("beta"));
        QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 20000);
        QCOMPARE(checked.at(0).at(1).toBool(), false);
        channel->setCurrentIndex(0);
        emit channel->activated(0);
        QCOMPARE(service.prefs->stringValue(QStringLiteral("updateChannel")), QStringLiteral("production"));
        QVERIFY(!updater.isChecking());

        auto *automatic = pane.findChild<settingsform::Switch *>(QStringLiteral("automatic"));
        QVERIFY(automatic->isChecked());
        automatic->click();
        QVERIFY(!updater.automaticallyChecks());
        UpdatesPane reopened(env);
        QVERIFY(!reopened.findChild<settingsform::Switch *>(QStringLiteral("automatic"))->isChecked());

        pane.findChild<QPushButton *>(QStringLiteral("checkForUpdates"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 2, 20000);
        QCOMPARE(checked.at(1).at(1).toBool(), true);
        QCOMPARE(service.server.requests("GET", "/feed.json").size(), size_t(2));

        pane.findChild<QAbstractButton *>(QStringLiteral("copyVersion"))->click();
        QCOMPARE(QApplication::clipboard()->text(), appVersion());
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("version"))->text(), appVersion());
    }

    // Every pane of the window, light and dark, for people to look at.
    void screenshots()
    {
        setRole(service.session, QStringLiteral("admin"));
        service.server.on("GET", "/api/notifications/settings",
                          standin::Reply::json(R"({"email":true,"configured":true,"address":"demo@vantrel.test"})"));
        SettingsEnv env = service.env();
        env.checkEngines = [] {
            return QList<EngineState>{{QStringLiteral("claude"), QStringLiteral("/usr/local/bin/claude"), true},
                                      {QStringLiteral("codex"), QStringLiteral("/usr/local/bin/codex"), false},
                                      {QStringLiteral("grok"), std::nullopt, false}};
        };
        for (const char *side : {"light", "dark"}) {
            Theme::applyAppearance(QString::fromLatin1(side));
            MacSettingsView view(env);
            view.show();
            for (SettingsPane pane : settingspane::all()) {
                if (pane == SettingsPane::usage)
                    continue;
                view.setPane(pane);
                QWidget *shown = view.paneView();
                if (auto *n = qobject_cast<NotificationsPane *>(shown)) {
                    QSignalSpy loaded(n, &NotificationsPane::botsLoaded);
                    QVERIFY(loaded.wait(20000));
                } else if (auto *a = qobject_cast<AccountPane *>(shown)) {
                    QSignalSpy loaded(a, &AccountPane::loaded);
                    QVERIFY(loaded.wait(20000));
                } else if (auto *t = qobject_cast<ThisComputerPane *>(shown)) {
                    QTRY_VERIFY_WITH_TIMEOUT(t->runs() && t->engines() && t->macRun(), 20000);
                }
                QCoreApplication::processEvents();
                const QString name = settingspane::title(pane).toLower().replace(u' ', u'-');
                QVERIFY(view.grab().save(testsupport::artifactsDir()
                                         + QStringLiteral("/settings-%1-%2.png").arg(name, QString::fromLatin1(side))));
            }
        }
        Theme::applyAppearance(QStringLiteral("light"));
    }
};

QTEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
