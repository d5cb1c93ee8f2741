#include "app/navigator.h"
#include "support/testsupport.h"

#include <QSignalSpy>
#include <QtTest>

class TestNavigator : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { testsupport::failOnUnexpectedWarnings(); }
    void notifiesOnlyOnChange()
    {
        Navigator nav;
        QSignalSpy selection(&nav, &Navigator::selectionChanged);
        nav.setSelection(MacSelection::bot(QStringLiteral("x")));
        nav.setSelection(MacSelection::bot(QStringLiteral("x")));
        QCOMPARE(selection.size(), 1);
        nav.setSelection(MacSelection::room(QStringLiteral("x"))); // same id, other kind
        QCOMPARE(selection.size(), 2);
        nav.setSelection(std::nullopt);
        nav.setSelection(std::nullopt);
        QCOMPARE(selection.size(), 3);

        QSignalSpy token(&nav, &Navigator::newThreadTokenChanged);
        nav.requestNewThread();
        nav.requestNewThread();
        QCOMPARE(token.size(), 2);
        QCOMPARE(nav.newThreadToken(), 2);
        nav.setNewThreadToken(2);
        QCOMPARE(token.size(), 2);

        QSignalSpy pending(&nav, &Navigator::pendingThreadIDChanged);
        nav.setPendingThreadID(QStringLiteral("t1"));
        nav.setPendingThreadID(QStringLiteral("t1"));
        QCOMPARE(pending.size(), 1);
    }

    void hashing()
    {
        QVERIFY(qHash(MacSelection::bot(QStringLiteral("a"))) == qHash(MacSelection::bot(QStringLiteral("a"))));
        QVERIFY(!(MacSelection::bot(QStringLiteral("a")) == MacSelection::room(QStringLiteral("a"))));
    }
};

QTEST_GUILESS_MAIN(TestNavigator)
#include "tst_navigator.moc"
