// BoundTask: a coroutine that ends quietly at its next resumption once its owner is gone, freeing
// what it holds (AddressSanitizer reports a frame left behind as a leak).

#include "platform/boundtask.h"

#include <QCoroTask>
#include <QPointer>
#include <QTest>

#include <coroutine>
#include <memory>
#include <utility>

namespace {

// Something a coroutine awaits until the test opens it by hand (it resumes the coroutine there
// and then); it holds no stand-in answers.
class ResumeGate {
public:
    void open()
    {
        m_open = true;
        if (const std::coroutine_handle<> h = std::exchange(m_waiter, {}))
            h.resume();
    }
    bool waiting() const { return bool(m_waiter); }

    auto operator co_await()
    {
        struct Awaiter {
            ResumeGate &gate;
            bool await_ready() const noexcept { return gate.m_open; }
            void await_suspend(std::coroutine_handle<> h) noexcept { gate.m_waiter = h; }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

private:
    bool m_open = false;
    std::coroutine_handle<> m_waiter;
};

// What the coroutines hold across a wait, counted outside the owner so that it can be looked at
// after the owner has gone.
int heldAlive = 0;
struct Held {
    Held() { ++heldAlive; }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { --heldAlive; }
};

QCoro::Task<int> valueAfter(ResumeGate &gate, int value)
{
    co_await gate;
    co_return value;
}

class Worker : public QObject {
public:
    int steps = 0;
    int value = 0;
    bool innerDone = false;

    // Two waits with work between and after; every step after a wait needs the worker.
    BoundTask twoWaits(ResumeGate &first, ResumeGate &second)
    {
        Held h;
        // Kept across both waits, so the frame owns memory that must go with it.
        auto buffer = std::make_unique<QByteArray>(4096, 'x');
        co_await first;
        ++steps;
        co_await second;
        ++steps;
    }

    // A QCoro task's value comes through the wrapping.
    BoundTask takesAValue(ResumeGate &gate) { value = co_await valueAfter(gate, 42); }

    // Awaiters named in the body, and ones made in the expression.
    BoundTask namedAwaiter(ResumeGate &gate)
    {
        auto awaiter = gate.operator co_await();
        co_await awaiter;
        ++steps;
    }

    BoundTask inner(ResumeGate &gate)
    {
        Held h;
        co_await gate;
        innerDone = true;
    }
    BoundTask outer(ResumeGate &gate)
    {
        Held h;
        co_await inner(gate);
        ++steps;
    }
};

// A free function is bound to its first argument.
BoundTask countAfter(Worker *worker, ResumeGate &gate)
{
    co_await gate;
    ++worker->steps;
}

// A plain QCoro task awaiting a bound one goes on when it ends, owner or not.
QCoro::Task<> awaitsBound(Worker *worker, ResumeGate &gate, bool *after)
{
    co_await worker->inner(gate);
    *after = true;
}

} // namespace

class TestBoundTask : public QObject {
    Q_OBJECT

private slots:
    void init() { heldAlive = 0; }

    void runsToTheEndWhileTheOwnerLives()
    {
        Worker w;
        ResumeGate a, b;
        BoundTask task = w.twoWaits(a, b);
        QCOMPARE(heldAlive, 1);
        a.open();
        QCOMPARE(w.steps, 1);
        QVERIFY(!task.isDone());
        b.open();
        QCOMPARE(w.steps, 2);
        QCOMPARE(heldAlive, 0);
        QVERIFY(task.isDone());
    }

    // Deleted at either wait, the owner sees none of the later steps, and what the coroutine held
    // goes with it, whether or not the caller kept the task.
    void endsQuietlyWhenTheOwnerGoes_data()
    {
        QTest::addColumn<int>("openBeforeDelete");
        QTest::addColumn<bool>("keepTask");
        QTest::newRow("at the first wait, dropped") << 0 << false;
        QTest::newRow("at the first wait, kept") << 0 << true;
        QTest::newRow("at the second wait, dropped") << 1 << false;
        QTest::newRow("at the second wait, kept") << 1 << true;
    }
    void endsQuietlyWhenTheOwnerGoes()
    {
        QFETCH(int, openBeforeDelete);
        QFETCH(bool, keepTask);
        auto *w = new Worker;
        QPointer<Worker> watch(w);
        ResumeGate a, b;
        BoundTask kept;
        if (keepTask)
            kept = w->twoWaits(a, b);
        else
            w->twoWaits(a, b);
        if (openBeforeDelete > 0)
            a.open();
        QCOMPARE(w->steps, openBeforeDelete);
        QCOMPARE(heldAlive, 1);
        // The worker's counters go with it: a step after this would write to freed memory.
        delete w;
        QVERIFY(!watch);
        if (openBeforeDelete == 0) {
            a.open(); // resumes into the check, which ends it
            QVERIFY(!b.waiting());
        } else {
            b.open();
        }
        QCOMPARE(heldAlive, 0);
        if (keepTask)
            QVERIFY(kept.isDone());
    }

    void valuesOfAwaitedTasksComeThrough()
    {
        Worker w;
        ResumeGate g;
        BoundTask t = w.takesAValue(g);
        QCOMPARE(w.value, 0);
        g.open();
        QCOMPARE(w.value, 42);
        QVERIFY(t.isDone());
    }

    void aNamedAwaiterIsWrappedToo()
    {
        auto *w = new Worker;
        ResumeGate g;
        w->namedAwaiter(g);
        delete w;
        g.open();
        QVERIFY(!g.waiting());

        Worker alive;
        ResumeGate g2;
        alive.namedAwaiter(g2);
        g2.open();
        QCOMPARE(alive.steps, 1);
    }

    void anAwaitedBoundTaskEndsItsAwaiterToo()
    {
        auto *w = new Worker;
        ResumeGate g;
        w->outer(g);
        QCOMPARE(heldAlive, 2);
        delete w;
        g.open();
        QCOMPARE(heldAlive, 0);

        Worker alive;
        ResumeGate g2;
        BoundTask t = alive.outer(g2);
        g2.open();
        QVERIFY(alive.innerDone);
        QCOMPARE(alive.steps, 1);
        QCOMPARE(heldAlive, 0);
        QVERIFY(t.isDone());
    }

    void aFreeFunctionIsBoundToItsFirstArgument()
    {
        auto *w = new Worker;
        ResumeGate g;
        countAfter(w, g);
        delete w;
        g.open();

        Worker alive;
        ResumeGate g2;
        countAfter(&alive, g2);
        g2.open();
        QCOMPARE(alive.steps, 1);
    }

    void aPlainTaskAwaitingOneGoesOn()
    {
        auto *w = new Worker;
        ResumeGate g;
        bool after = false;
        QCoro::Task<> t = awaitsBound(w, g, &after);
        delete w;
        g.open();
        QVERIFY(after);
        QVERIFY(t.isReady());
    }

    void finishingAtOnceNeedsNoWait()
    {
        Worker w;
        ResumeGate g;
        g.open();
        BoundTask t = w.twoWaits(g, g);
        QVERIFY(t.isDone());
        QCOMPARE(w.steps, 2);
    }
};

QTEST_GUILESS_MAIN(TestBoundTask)
#include "tst_boundtask.moc"
