// Keyboard focus in the chat window: every control it paints shows a ring when Tab brings the
// focus to it, and a click on a message's decorations leaves the focus (and the typing) in the
// composer.

#include "tst_macchatfixture.h"

#include "chat/macchatlayout.h"
#include "chat/macchatview.h"
#include "composer/languagemodel.h"
#include "composer/maccomposer.h"
#include "conversation/actionsbar.h"
#include "conversation/bubble.h"
#include "conversation/messagelist.h"
#include "conversation/optionchips.h"
#include "conversation/reactionsrow.h"
#include "support/testsupport.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QDir>
#include <QPlainTextEdit>

using namespace chatfixture;

namespace {

class AvailableModel : public LanguageModel {
public:
    bool isAvailable() const override { return true; }
    ModelReply *respond(const QString &, const QString &, QObject *owner) override { return new ModelReply(owner); }
};

QJsonArray focusRows()
{
    QJsonObject reacted = botMsg("a1", "The press list is with Scout.");
    reacted.insert("reactions", QJsonObject{{"\U0001F44D", QJsonArray{"u2"}}});
    return QJsonArray{userMsg("u1", "What is left?"), reacted,
                      botMsg("a2", "Shall I schedule the note?\n\n```options\nYes, schedule it\nNot yet\n```")};
}

} // namespace

class TestChatFocus : public QObject {
    Q_OBJECT
    Service svc;
    Session *session = nullptr;
    MacChatView *view = nullptr;
    AvailableModel model;

    QPlainTextEdit *field() const { return view->findChild<QPlainTextEdit *>(QStringLiteral("composerField")); }
    MacBubble *bubble(const char *id) const { return view->chatLayout()->list()->bubble(QString::fromLatin1(id)); }

    QWidget *control(const QString &name)
    {
        if (name == QLatin1String("reaction"))
            return bubble("a1") ? bubble("a1")->findChild<ReactionChip *>() : nullptr;
        if (name == QLatin1String("option")) {
            for (auto *b : view->findChildren<QAbstractButton *>())
                if (b->accessibleName() == QLatin1String("Not yet") && b->isVisible())
                    return b;
            return nullptr;
        }
        if (name.startsWith(QLatin1String("bar "))) {
            MacBubble *b = bubble("a1");
            QWidget *bar = b ? b->actionBar() : nullptr;
            if (!bar)
                return nullptr;
            for (auto *button : bar->findChildren<QAbstractButton *>())
                if (button->accessibleName() == name.mid(4) && button->isVisible())
                    return button;
            return nullptr;
        }
        for (auto *w : view->findChildren<QWidget *>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    }

    // Tab from the composer until `target` has the focus; false when the chain never reaches it.
    bool tabTo(QWidget *target)
    {
        field()->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 200 && !target->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view, Qt::Key_Tab);
        return target->hasFocus();
    }

    void open()
    {
        svc.server.on("GET", "/api/threads/t1/messages", pageReply(focusRows()));
        view = new MacChatView(session, QStringLiteral("b1"), nullptr);
        view->setLanguageModel(&model);
        view->resize(900, 700);
        view->show();
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view));
        QTRY_VERIFY_WITH_TIMEOUT(view->conversation()->messages().size() == 3 && bubble("a2"), 10000);
        // The option chips reveal themselves one by one; wait for the last.
        QTRY_VERIFY(control(QStringLiteral("option")));
        // The pointer rests on the reacted reply, whose hover bar shows.
        QTest::mouseMove(bubble("a1")->body(), bubble("a1")->body()->rect().center());
        QTRY_VERIFY(bubble("a1")->actionBar() && bubble("a1")->actionBar()->isVisible());
        field()->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(field()->hasFocus());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(svc.start());
        Motion::instance()->setReduceMotion(true);
    }

    void init()
    {
        svc.script();
        session = svc.newSession();
    }

    void cleanup()
    {
        delete view;
        view = nullptr;
        delete session;
        session = nullptr;
        Theme::applyAppearance(QStringLiteral("light"));
    }

    void tabbedControlsShowARing_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"dictate", "add", "draftReply", "summarise", "info", "reaction", "option",
                                 "bar More reactions", "bar Quote", "bar React \U0001F44D"})
            QTest::newRow(name) << QString::fromUtf8(name);
    }
    void tabbedControlsShowARing()
    {
        QFETCH(QString, name);
        open();
        if (QTest::currentTestFailed())
            return;
        QWidget *target = control(name);
        QVERIFY2(target, qPrintable(name));
        const QImage before = target->grab().toImage();
        QVERIFY2(tabTo(target), qPrintable(name));
        QTRY_VERIFY(target->grab().toImage() != before);
        // The ring is in the accent colour.
        const QImage ringed = target->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor accent = Theme::accent();
        bool found = false;
        for (int y = 0; y < ringed.height() && !found; ++y)
            for (int x = 0; x < ringed.width() && !found; ++x) {
                const QColor c = ringed.pixelColor(x, y);
                found = std::abs(c.red() - accent.red()) < 24 && std::abs(c.green() - accent.green()) < 24
                        && std::abs(c.blue() - accent.blue()) < 24;
            }
        QVERIFY2(found, qPrintable(name));

        // Focus that came from a click (or from the program) draws no ring.
        target->clearFocus();
        target->setFocus(Qt::MouseFocusReason);
        QCOMPARE(target->grab().toImage(), before);
    }

    // A click on a reaction, an option or the hover bar leaves the typing in the composer.
    void clicksOnDecorationsKeepTheComposer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("reaction") << "reaction";
        QTest::newRow("option") << "option";
        QTest::newRow("bar emoji") << "bar React \U0001F44D";
        QTest::newRow("bar quote") << "bar Quote";
    }
    void clicksOnDecorationsKeepTheComposer()
    {
        QFETCH(QString, name);
        open();
        if (QTest::currentTestFailed())
            return;
        QWidget *target = control(name);
        QVERIFY2(target, qPrintable(name));
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hi"));
        QCOMPARE(field()->toPlainText(), QStringLiteral("hi"));
    }

    void screenshot_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void screenshot()
    {
        QFETCH(QString, theme);
        Theme::applyAppearance(theme);
        open();
        if (QTest::currentTestFailed())
            return;
        QWidget *target = control(QStringLiteral("option"));
        QVERIFY(target);
        QVERIFY(tabTo(target));
        view->flushScreen();
        QCoreApplication::processEvents();
        const QImage image = view->grab().toImage();
        const QString path =
            QDir(testsupport::artifactsDir()).filePath(QStringLiteral("chat-focus-ring-%1.png").arg(theme));
        QVERIFY2(image.save(path), qPrintable(path));
    }
};

QTEST_MAIN(TestChatFocus)
#include "tst_chatfocus.moc"
