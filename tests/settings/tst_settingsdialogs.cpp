// The settings' stock dialogs and scroll bars in the app's look: the rename, remove and
// update-check dialogs take the theme's palette on both sides and are wide enough for their
// titles, Remove's default is Cancel, and every scroll area of the window has the chat's bar.
// Saves the remove dialog's pictures.

#include "platform/updater.h"
#include "settings/accountpanes.h"
#include "settings/settingsview.h"
#include "settings/updatespane.h"
#include "ui/scrollbar.h"
#include "ui/theme.h"

#include "settingsfixture.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>

using namespace settingsfixture;

namespace {

QWidget *updatePrompt()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("updatePrompt") && w->isVisible())
            return w;
    return nullptr;
}

} // namespace

class TestSettingsDialogs : public QObject {
    Q_OBJECT
    Service service;

private slots:
    void initTestCase() { QVERIFY(service.start()); }
    void init() { service.reset(QString::fromLatin1(QTest::currentTestFunction())); }
    void cleanup() { Theme::applyAppearance(QStringLiteral("light")); }

    void stockDialogsFollowTheTheme_data()
    {
        QTest::addColumn<QString>("side");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void stockDialogsFollowTheTheme()
    {
        QFETCH(QString, side);
        Theme::applyAppearance(side);
        const QPalette theme = Theme::palette(side == QLatin1String("dark") ? Theme::Side::Dark : Theme::Side::Light);

        MembersPane members(service.env());
        QVERIFY(waitLoaded(members));
        auto *remove = qobject_cast<QMessageBox *>(members.openRemove(members.members()->at(3)));
        DevicesPane devices(service.env());
        QVERIFY(waitLoaded(devices));
        QWidget *rename = devices.openRename(devices.devices()->first());
        Updater updater(QUrl(QString::fromStdString(service.server.origin()) + QStringLiteral("/feed.json")),
                        QStringLiteral("0.1.0"), {}, service.prefs.get());
        connectUpdatePrompts(&updater, {});
        Updater::Result upToDate;
        upToDate.outcome = Updater::Outcome::upToDate;
        emit updater.checked(upToDate, true);
        QWidget *prompt = updatePrompt();
        QVERIFY(remove && rename && prompt);

        for (QWidget *dialog : {static_cast<QWidget *>(remove), rename, prompt}) {
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->palette().color(QPalette::Window), theme.color(QPalette::Window));
            for (QLabel *label : dialog->findChildren<QLabel *>())
                QCOMPARE(label->palette().color(QPalette::WindowText), theme.color(QPalette::WindowText));
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                QCOMPARE(button->palette().color(QPalette::Button), theme.color(QPalette::Button));
            // The whole title as the title bar shows it, beside the bar's own buttons.
            QFont bold = dialog->font();
            bold.setBold(true);
            const QString title = dialog->windowTitle() + QStringLiteral(" \u2014 ")
                                  + QGuiApplication::applicationDisplayName();
            const int needed = QFontMetrics(bold).horizontalAdvance(title) + 120;
            QVERIFY2(dialog->width() >= needed,
                     qPrintable(
                         QStringLiteral("%1: %2 < %3").arg(dialog->windowTitle()).arg(dialog->width()).arg(needed)));
        }

        // Return keeps the member: Cancel is the default, never Remove.
        QCOMPARE(remove->defaultButton(), remove->button(QMessageBox::Cancel));
        QVERIFY(!remove->findChild<QPushButton *>(QStringLiteral("confirm"))->isDefault());

        QCoreApplication::processEvents();
        QVERIFY(remove->grab().save(testsupport::artifactsDir()
                                    + QStringLiteral("/settings-remove-member-%1.png").arg(side)));
        // The prompt may be a child of the dialog that was active.
        for (QPointer<QWidget> dialog :
             {QPointer<QWidget>(prompt), QPointer<QWidget>(rename), QPointer<QWidget>(remove)})
            delete dialog.data();
    }

    // Every scroll area of the window scrolls with the chat's slim bar, the pane list too.
    void scrollBarsAreTheChats()
    {
        MacSettingsView view(service.env());
        view.show();
        QVERIFY(qobject_cast<ScrollBar *>(view.paneList()->verticalScrollBar()));
        for (SettingsPane pane : view.listedPanes()) {
            view.setPane(pane);
            const QList<QScrollArea *> areas = view.paneView()->findChildren<QScrollArea *>();
            QVERIFY(!areas.isEmpty());
            for (QScrollArea *area : areas)
                QVERIFY2(qobject_cast<ScrollBar *>(area->verticalScrollBar()), qPrintable(settingspane::title(pane)));
        }
        QVERIFY(service.settle());
    }
};

QTEST_MAIN(TestSettingsDialogs)
#include "tst_settingsdialogs.moc"
