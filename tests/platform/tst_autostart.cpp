// "Open at login": the autostart entry for program paths a Desktop Entry line must quote, read
// back by the desktop's own launcher and validator rather than by the code that wrote it.

#include "platform/autostart.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestAutostart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QGuiApplication::setDesktopFileName(QStringLiteral("vantrel")); }

    void startsThisProgram_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << QStringLiteral("plain");
        QTest::newRow("spaces") << QStringLiteral("with some spaces");
        QTest::newRow("percent") << QStringLiteral("100% sure %f %u");
        QTest::newRow("quotes") << QStringLiteral("say \"hi\" and 'bye'");
        QTest::newRow("shell") << QStringLiteral("a$HOME`id`;b&c|d(e)*?#~");
        QTest::newRow("backslash") << QStringLiteral("back\\slash");
        QTest::newRow("equals") << QStringLiteral("key=value");
    }
    // The entry, launched by the desktop's launcher, starts exactly this program.
    void startsThisProgram()
    {
        QFETCH(QString, folder);
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        if (gio.isEmpty())
            QSKIP("gio is not installed");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString dir = home.filePath(folder);
        QVERIFY(QDir().mkpath(dir));
        const QString program = dir + QStringLiteral("/vantrel");
        {
            QFile script(program);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nprintf '%s' \"$0\" > \"$(dirname \"$0\")/ran\"\n");
        }
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        Autostart autostart(home.filePath(QStringLiteral("autostart")), program);
        QVERIFY(!autostart.isEnabled());
        QCOMPARE(autostart.setEnabled(true), std::nullopt);
        QVERIFY(autostart.isEnabled());

        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (!validator.isEmpty()) {
            QProcess validate;
            validate.start(validator, {autostart.entryPath()});
            QVERIFY(validate.waitForFinished(30000));
            QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
        }

        QProcess launch;
        launch.start(gio, {QStringLiteral("launch"), autostart.entryPath()});
        QVERIFY(launch.waitForFinished(30000));
        QVERIFY2(launch.exitCode() == 0, launch.readAllStandardError().constData());
        QFile ran(dir + QStringLiteral("/ran"));
        QTRY_VERIFY_WITH_TIMEOUT(ran.exists() && ran.size() > 0, 20000);
        QVERIFY(ran.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(ran.readAll()), program);

        QCOMPARE(autostart.setEnabled(false), std::nullopt);
        QVERIFY(!QFile::exists(autostart.entryPath()));
        QVERIFY(!autostart.isEnabled());
    }

    // What the toggle shows is read from the file: an entry a desktop turned off counts as off, and
    // a failure to write is reported with its text.
    void statusAndErrors()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("autostart"));
        Autostart autostart(folder, QStringLiteral("/usr/bin/vantrel"));
        QVERIFY(!autostart.setEnabled(true).has_value());
        QFile entry(autostart.entryPath());
        QVERIFY(entry.open(QIODevice::Append));
        entry.write("Hidden=true\n");
        entry.close();
        QVERIFY(!autostart.isEnabled());

        // A file where the folder should be: the entry cannot be written.
        QTemporaryDir other;
        const QString blocked = other.filePath(QStringLiteral("autostart"));
        QFile block(blocked);
        QVERIFY(block.open(QIODevice::WriteOnly));
        block.close();
        Autostart failing(blocked, QStringLiteral("/usr/bin/vantrel"));
        const std::optional<QString> error = failing.setEnabled(true);
        QVERIFY(error.has_value());
        QVERIFY(!error->isEmpty());
        QVERIFY(!failing.isEnabled());
    }
};

QTEST_MAIN(TestAutostart)
#include "tst_autostart.moc"
