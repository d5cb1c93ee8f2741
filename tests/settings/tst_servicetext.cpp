// Text from the service as the settings panes show it: names with "&" shown as they stand and
// making no Alt shortcut, markup in tooltips shown as text, and the General pane's time zone
// reaching a screen reader as its value.

#include "settings/accountpanes.h"
#include "settings/generalpane.h"
#include "settings/notificationspane.h"
#include "settings/settingsform.h"
#include "settings/thiscomputerpane.h"

#include "settingsfixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QJsonArray>
#include <QJsonDocument>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTimeZone>

using namespace settingsfixture;

namespace {

// A label's text as drawn: a buddied label draws "&x" as an underlined x and "&&" as "&".
QString shownText(const QLabel *label)
{
    QString text = label->text();
    if (!label->buddy())
        return text;
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        out.append(text[i]);
    }
    return out;
}

// A tooltip as drawn: Qt draws it as rich text when it might be.
QString shownToolTip(const QString &tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText();
}

std::string jsonString(const QString &text)
{
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1).toStdString();
}

} // namespace

class TestServiceText : public QObject {
    Q_OBJECT
    Service service;

    // The pane of a kind, built over a service that gives `name` to one of its rows.
    QWidget *paneShowing(const QString &kind, const QString &name)
    {
        const std::string n = jsonString(name);
        if (kind == QLatin1String("muted bot")) {
            service.server.on("GET", "/api/bots",
                              standin::Reply::json(
                                  R"([{"id":"b-rd","name":)" + n
                                  + R"(,"role":"Writer","pinned":false,"color":"rose","shape":"egg"}])"));
            auto *pane = new NotificationsPane(service.env());
            QSignalSpy loaded(pane, &NotificationsPane::botsLoaded);
            return loaded.wait(20000) ? pane : nullptr;
        }
        if (kind == QLatin1String("plan")) {
            // A row whose title is service text, as the Usage pane's plan row is.
            auto *pane = new QWidget;
            auto *form = new settingsform::Form;
            form->inScrollArea(pane);
            form->addSection(QStringLiteral("Plan"))->addRow(name, new QPushButton(QStringLiteral("Manage Plan")));
            return pane;
        }
        AccountPane *pane = nullptr;
        if (kind == QLatin1String("device")) {
            service.server.on("GET", "/api/sessions",
                              standin::Reply::json(R"({"current":{"id":"s-1","client":"Mac","device_name":)" + n
                                                   + R"(,"current":true},"others":[]})"));
            pane = new DevicesPane(service.env());
        } else if (kind == QLatin1String("member")) {
            service.server.on("GET", "/api/orgs/mine/members",
                              standin::Reply::json(R"([{"id":"u-x","email":"x@vantrel.test","role":"member","name":)"
                                                   + n + "}]"));
            pane = new MembersPane(service.env());
        } else {
            service.server.on("GET", "/api/connectors",
                              standin::Reply::json(R"([{"id":"c-x","status":"ok","name":)" + n + "}]"));
            pane = new ConnectorsPane(service.env());
        }
        QSignalSpy loaded(pane, &AccountPane::loaded);
        return loaded.wait(20000) ? pane : nullptr;
    }

private slots:
    void initTestCase() { QVERIFY(service.start()); }
    void init() { service.reset(QString::fromLatin1(QTest::currentTestFunction())); }

    void namesWithAmpersands_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("muted bot") << "muted bot"
                                   << "R&D Quill";
        QTest::newRow("plan") << "plan"
                              << "Team & Partners";
        QTest::newRow("device") << "device"
                                << "R&D laptop";
        QTest::newRow("member") << "member"
                                << "Sam & Co";
        QTest::newRow("connector") << "connector"
                                   << "Docs & Drive";
    }
    // Shown as the service wrote it, and no Alt key reaches the row's control.
    void namesWithAmpersands()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        std::unique_ptr<QWidget> pane(paneShowing(kind, name));
        QVERIFY(pane);
        pane->resize(640, 480);
        pane->show();
        QApplication::setActiveWindow(pane.get());
        QVERIFY(QTest::qWaitForWindowActive(pane.get()));

        int shown = 0;
        for (QLabel *label : pane->findChildren<QLabel *>()) {
            if (!QString(label->text()).remove(u'&').contains(QString(name).remove(u'&')))
                continue;
            QVERIFY2(shownText(label).contains(name), qPrintable(shownText(label)));
            ++shown;
        }
        QVERIFY(shown > 0);
        for (QAbstractButton *button : pane->findChildren<QAbstractButton *>())
            QVERIFY2(button->shortcut().isEmpty(), qPrintable(button->accessibleName()));

        // The key "&" would mark: nothing takes focus and nothing goes down.
        QWidget *focused = QApplication::focusWidget();
        QTest::keySequence(pane.get(), QKeySequence::mnemonic(name));
        QCOMPARE(QApplication::focusWidget(), focused);
        for (QAbstractButton *button : pane->findChildren<QAbstractButton *>())
            QVERIFY2(!button->isDown(), qPrintable(button->accessibleName()));
    }

    // Markup in a connector's last error and in a command bots ran shows as the text it is.
    void toolTipsShowMarkupAsText()
    {
        const QString markup = QStringLiteral("<b>Scout</b>");
        service.server.on("GET", "/api/connectors",
                          standin::Reply::json(
                              R"([{"id":"c-x","name":"Drive","status":"error","last_error":"<b>Scout</b>"}])"));
        ConnectorsPane connectors(service.env());
        QSignalSpy loaded(&connectors, &AccountPane::loaded);
        QVERIFY(loaded.wait(20000));
        QCOMPARE(shownToolTip(connectors.findChild<QWidget *>(QStringLiteral("pill"))->toolTip()), markup);

        service.server.on("GET", "/api/device-jobs",
                          standin::Reply::json(
                              R"([{"id":"run-x","command":"<b>Scout</b>","status":"done","exit_code":0,)"
                              R"("kind":"run","created_at":"2025-01-02T03:04:05Z"}])"));
        SettingsEnv env = service.env();
        env.checkEngines = [] { return QList<EngineState>(); };
        ThisComputerPane computer(env);
        QSignalSpy runs(&computer, &ThisComputerPane::runsLoaded);
        QVERIFY(runs.wait(20000));
        auto *command =
            computer.findChild<QWidget *>(QStringLiteral("run:run-x"))->findChild<QLabel *>(QStringLiteral("command"));
        QCOMPARE(shownToolTip(command->toolTip()), markup);
        QCOMPARE(command->textFormat(), Qt::PlainText);
        QTRY_VERIFY_WITH_TIMEOUT(computer.engines().has_value(), 20000);
    }

    // The time zone row: its title names it, and the zone itself is the value a screen reader
    // reads, not a second "Timezone".
    void timeZoneReachesScreenReaders()
    {
        GeneralPane pane(service.env());
        auto *zone = pane.findChild<QLabel *>(QStringLiteral("timezone"));
        QVERIFY(zone);
        const QString id = QString::fromUtf8(QTimeZone::systemTimeZoneId());
        QAccessibleInterface *value = QAccessible::queryAccessibleInterface(zone);
        QVERIFY(value);
        QCOMPARE(value->text(QAccessible::Name), id);
        QCOMPARE(value->text(QAccessible::Description), QStringLiteral("Timezone"));
        int named = 0;
        for (QLabel *label : zone->parentWidget()->findChildren<QLabel *>())
            if (QAccessibleInterface *node = QAccessible::queryAccessibleInterface(label))
                named += node->text(QAccessible::Name) == QLatin1String("Timezone");
        QCOMPARE(named, 1);
    }
};

QTEST_MAIN(TestServiceText)
#include "tst_servicetext.moc"
