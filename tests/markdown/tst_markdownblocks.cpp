#include "markdown/markdownblocks.h"

#include <QTest>

using Kind = Block::Kind;

namespace {

QStringList describe(const QList<Block> &blocks)
{
    QStringList out;
    for (const Block &b : blocks)
        out << blockDebugString(b);
    return out;
}

Block text(const QString &t)
{
    return Block::makeText(t);
}
Block heading(const QString &t)
{
    return Block::makeHeading(t);
}
Block bullet(const QString &t)
{
    return Block::makeItem(QStringLiteral("\u2022"), t);
}
Block numbered(const QString &m, const QString &t)
{
    return Block::makeItem(m, t);
}
Block code(const QString &t)
{
    return Block::makeCode(t);
}
Block quote(const QString &t)
{
    return Block::makeQuote(t);
}
Block table(const QList<QStringList> &rows)
{
    return Block::makeTable(rows);
}
Block image(const QString &alt, const QString &url)
{
    return Block::makeImage(alt, QUrl(url));
}
Block options(const QStringList &c)
{
    return Block::makeOptions(c);
}
Block rule()
{
    return Block::makeRule();
}

} // namespace

class TestMarkdownBlocks : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void tableRow_data();
    void tableRow();
    void blankMatchesSpaceSeparators();
    void equality();
    void longAndDeepInput();
};

void TestMarkdownBlocks::parse_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QList<Block>>("expected");

    using L = QList<Block>;
    // Paragraphs and blank lines.
    QTest::newRow("empty") << QString() << L{};
    QTest::newRow("blank lines only") << QStringLiteral("\n  \n\t\n") << L{};
    QTest::newRow("two lines, one paragraph") << QStringLiteral("Hello\nworld") << L{text("Hello\nworld")};
    QTest::newRow("blank line splits") << QStringLiteral("Hello\n\nworld") << L{text("Hello"), text("world")};
    QTest::newRow("indent kept") << QStringLiteral("   indented\nnext") << L{text("   indented\nnext")};
    QTest::newRow("raw lines kept, trailing spaces too") << QStringLiteral("a  \nb\r") << L{text("a  \nb\r")};
    QTest::newRow("final newline") << QStringLiteral("a\n") << L{text("a")};
    QTest::newRow("whitespace-only line with nbsp") << QStringLiteral("a\n\u00a0\u3000\nb") << L{text("a"), text("b")};

    // Headings.
    QTest::newRow("heading h2 trailing spaces") << QStringLiteral("## Title   ") << L{heading("Title")};
    QTest::newRow("heading seven hashes") << QStringLiteral("####### deep") << L{heading("deep")};
    QTest::newRow("hash then letter is text") << QStringLiteral("#hashtag") << L{text("#hashtag")};
    QTest::newRow("hashes only is text") << QStringLiteral("###") << L{text("###")};
    QTest::newRow("hash tab is text") << QStringLiteral("#\ttab") << L{text("#\ttab")};
    QTest::newRow("heading ends paragraph")
        << QStringLiteral("para\n# H\nafter") << L{text("para"), heading("H"), text("after")};
    QTest::newRow("indented heading") << QStringLiteral("  # H") << L{heading("H")};

    // Lists.
    QTest::newRow("dash bullet") << QStringLiteral("- word") << L{bullet("word")};
    QTest::newRow("indented dash bullet") << QStringLiteral("  - word") << L{bullet("word")};
    QTest::newRow("star and plus bullets") << QStringLiteral("* a\n+ b") << L{bullet("a"), bullet("b")};
    QTest::newRow("bullet keeps further spaces") << QStringLiteral("-   wide") << L{bullet("  wide")};
    QTest::newRow("dash alone is text") << QStringLiteral("-") << L{text("-")};
    QTest::newRow("dash without space is text") << QStringLiteral("-word") << L{text("-word")};
    QTest::newRow("numbered point") << QStringLiteral("12. word") << L{numbered("12.", "word")};
    QTest::newRow("numbered paren") << QStringLiteral("3) b") << L{numbered("3)", "b")};
    QTest::newRow("decimal is text") << QStringLiteral("3.14 is pi") << L{text("3.14 is pi")};
    QTest::newRow("number point letter is text") << QStringLiteral("1.a") << L{text("1.a")};
    QTest::newRow("letter before point is text") << QStringLiteral("a. b") << L{text("a. b")};
    QTest::newRow("point alone is text") << QStringLiteral(". b") << L{text(". b")};
    QTest::newRow("numbered, arabic-indic digits") << QStringLiteral("\u0663. b") << L{numbered("\u0663.", "b")};
    QTest::newRow("numbered, superscript two") << QStringLiteral("\u00b2) b") << L{numbered("\u00b2)", "b")};
    QTest::newRow("numbered, digit outside the BMP")
        << QStringLiteral("\U0001D7CF. b") << L{numbered("\U0001D7CF.", "b")};
    QTest::newRow("number then point at end is text") << QStringLiteral("7.") << L{text("7.")};
    QTest::newRow("items interrupt paragraph")
        << QStringLiteral("intro\n- a\n- b\nafter") << L{text("intro"), bullet("a"), bullet("b"), text("after")};

    // Rules.
    QTest::newRow("three dashes spaced") << QStringLiteral("- - -") << L{rule()};
    QTest::newRow("three stars") << QStringLiteral("***") << L{rule()};
    QTest::newRow("underscores") << QStringLiteral("_____") << L{rule()};
    QTest::newRow("two dashes is text") << QStringLiteral("--") << L{text("--")};
    QTest::newRow("mixed is no rule") << QStringLiteral("-*-") << L{text("-*-")};
    QTest::newRow("dash space word is bullet") << QStringLiteral("- word") << L{bullet("word")};
    QTest::newRow("tab inside is no rule") << QStringLiteral("-\t-\t-") << L{text("-\t-\t-")};
    QTest::newRow("star rule beats bullet") << QStringLiteral("* * *") << L{rule()};

    // Quotes.
    QTest::newRow("quote three lines") << QStringLiteral("> a\n>b\n> > c") << L{quote("a\nb\n> c")};
    QTest::newRow("quote two spaces keeps one") << QStringLiteral(">  a") << L{quote(" a")};
    QTest::newRow("empty quote line") << QStringLiteral(">") << L{quote("")};
    QTest::newRow("paragraph then quote") << QStringLiteral("p\n> q") << L{text("p"), quote("q")};
    QTest::newRow("quote then paragraph") << QStringLiteral("> q\np") << L{quote("q"), text("p")};
    QTest::newRow("quote broken by blank") << QStringLiteral("> a\n\n> b") << L{quote("a"), quote("b")};
    QTest::newRow("indented quote") << QStringLiteral("   > q") << L{quote("q")};

    // Tables.
    QTest::newRow("table") << QStringLiteral("| A | B |\n|:--|--:|\n| 1 | 2 |") << L{table({{"A", "B"}, {"1", "2"}})};
    QTest::newRow("table without separator")
        << QStringLiteral("| A | B |\n| 1 | 2 |") << L{text("| A | B |\n| 1 | 2 |")};
    QTest::newRow("single table line") << QStringLiteral("| A |") << L{text("| A |")};
    QTest::newRow("indented table lines trimmed in fallback")
        << QStringLiteral("  | A |\n  | B |  ") << L{text("| A |\n| B |")};
    QTest::newRow("table then paragraph")
        << QStringLiteral("|A|\n|-|\n|1|\npara") << L{table({{"A"}, {"1"}}), text("para")};
    QTest::newRow("paragraph then table") << QStringLiteral("para\n|A|\n|-|") << L{text("para"), table({{"A"}})};
    QTest::newRow("table then quote") << QStringLiteral("|A|\n|-|\n> q") << L{table({{"A"}}), quote("q")};
    QTest::newRow("ragged rows") << QStringLiteral("|A|B|C|\n|-|-|-|\n|1|\n|1|2|3|4|")
                                 << L{table({{"A", "B", "C"}, {"1"}, {"1", "2", "3", "4"}})};
    QTest::newRow("separator with empty cell") << QStringLiteral("|A|B|\n|-||") << L{text("|A|B|\n|-||")};
    QTest::newRow("separator with letters") << QStringLiteral("|A|\n|-x-|") << L{text("|A|\n|-x-|")};
    QTest::newRow("separator with inner spaces") << QStringLiteral("|A|\n| - - |") << L{table({{"A"}})};
    QTest::newRow("no closing bar") << QStringLiteral("| A | B\n|---|---\n| 1 | 2")
                                    << L{table({{"A", "B"}, {"1", "2"}})};
    QTest::newRow("pipe in fence is code") << QStringLiteral("```\n| a |\n```") << L{code("| a |")};

    // Fences.
    QTest::newRow("fence with language") << QStringLiteral("```swift\nlet a = 1\n\n  indented\n```")
                                         << L{code("let a = 1\n\n  indented")};
    QTest::newRow("unclosed fence") << QStringLiteral("text\n```\ncode\nmore") << L{text("text"), code("code\nmore")};
    QTest::newRow("fence as last line") << QStringLiteral("para\n```") << L{text("para"), code("")};
    QTest::newRow("empty fence") << QStringLiteral("```\n```") << L{code("")};
    QTest::newRow("hash inside fence") << QStringLiteral("```\n# not a heading\n- no item\n> no quote\n```")
                                       << L{code("# not a heading\n- no item\n> no quote")};
    QTest::newRow("closing fence with trailing words")
        << QStringLiteral("```\na\n``` trailing\nb") << L{code("a"), text("b")};
    QTest::newRow("indented fences keep raw lines") << QStringLiteral("  ```\n\tx\n  ```") << L{code("\tx")};
    QTest::newRow("fence opens after paragraph")
        << QStringLiteral("p\n```\nc\n```\nq") << L{text("p"), code("c"), text("q")};
    QTest::newRow("fence flushes quote") << QStringLiteral("> q\n```\nc\n```") << L{quote("q"), code("c")};
    QTest::newRow("four backticks still a fence") << QStringLiteral("````\nc\n````") << L{code("c")};
    QTest::newRow("unclosed fence ending in newline") << QStringLiteral("```\ncode\n") << L{code("code\n")};

    // Options.
    QTest::newRow("options first six trimmed")
        << QStringLiteral("```options\n one \ntwo\n\nthree\nfour\nfive\nsix\nseven\neight\n```")
        << L{options({"one", "two", "three", "four", "five", "six"})};
    QTest::newRow("options info case and spaces") << QStringLiteral("```  Options  \na\n```") << L{options({"a"})};
    QTest::newRow("options with a further word is code") << QStringLiteral("```options list\na\n```") << L{code("a")};
    QTest::newRow("empty options") << QStringLiteral("```options\n```") << L{options({})};
    QTest::newRow("unclosed options") << QStringLiteral("```options\nYes\nNo") << L{options({"Yes", "No"})};
    QTest::newRow("options with dotted capital I is code") << QStringLiteral("```OPT\u0130ONS\na\n```") << L{code("a")};

    // Images.
    QTest::newRow("image line") << QStringLiteral("![A cat](https://example.com/cat.png)")
                                << L{image("A cat", "https://example.com/cat.png")};
    QTest::newRow("indented image with empty alt")
        << QStringLiteral("  ![](https://e.com/x.png)  ") << L{image("", "https://e.com/x.png")};
    QTest::newRow("image after words is text")
        << QStringLiteral("see ![a](https://e.com/x.png)") << L{text("see ![a](https://e.com/x.png)")};
    QTest::newRow("image then words is text")
        << QStringLiteral("![a](https://e.com/x.png) more") << L{text("![a](https://e.com/x.png) more")};
    QTest::newRow("image with space in url is text")
        << QStringLiteral("![a](https://e.com/x y.png)") << L{text("![a](https://e.com/x y.png)")};
    QTest::newRow("image with bracket in alt is text")
        << QStringLiteral("![a]b](https://e.com/x.png)") << L{text("![a]b](https://e.com/x.png)")};
    QTest::newRow("image with unparsable url is text")
        << QStringLiteral("![a](http://[::1)") << L{text("![a](http://[::1)")};
    QTest::newRow("relative image url") << QStringLiteral("![a](pic.png)") << L{image("a", "pic.png")};
    QTest::newRow("image ends paragraph") << QStringLiteral("p\n![a](https://e.com/x.png)\nq")
                                          << L{text("p"), image("a", "https://e.com/x.png"), text("q")};

    // A reply with everything.
    QTest::newRow("mixed reply") << QStringLiteral(
        "# Plan\nIntro **bold**\n\n1. one\n2. two\n\n> note\n\n|k|v|\n|-|-|\n|a|b|\n---\n"
        "```options\nGo\nStop\n```")
                                 << L{heading("Plan"),
                                      text("Intro **bold**"),
                                      numbered("1.", "one"),
                                      numbered("2.", "two"),
                                      quote("note"),
                                      table({{"k", "v"}, {"a", "b"}}),
                                      rule(),
                                      options({"Go", "Stop"})};
}

void TestMarkdownBlocks::parse()
{
    QFETCH(QString, input);
    QFETCH(QList<Block>, expected);
    const QList<Block> actual = Block::parse(input);
    QCOMPARE(describe(actual), describe(expected));
    QCOMPARE(actual, expected);
}

void TestMarkdownBlocks::tableRow_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("cells");
    QTest::newRow("a, empty, b") << QStringLiteral("|a||b|") << QStringList{"a", "", "b"};
    QTest::newRow("lone bar") << QStringLiteral("|") << QStringList{""};
    QTest::newRow("two bars") << QStringLiteral("||") << QStringList{""};
    QTest::newRow("cells trimmed") << QStringLiteral("|  a\t| b |") << QStringList{"a", "b"};
    QTest::newRow("no trailing bar") << QStringLiteral("| a | b") << QStringList{"a", "b"};
    QTest::newRow("trailing empty cell") << QStringLiteral("| a | |") << QStringList{"a", ""};
}

void TestMarkdownBlocks::tableRow()
{
    QFETCH(QString, line);
    QFETCH(QStringList, cells);
    QCOMPARE(Block::tableRow(line), cells);
}

void TestMarkdownBlocks::blankMatchesSpaceSeparators()
{
    for (char32_t c = 0; c < 0x10000; ++c) {
        const bool expected = c == u'\t' || QChar::category(c) == QChar::Separator_Space;
        QVERIFY2(Block::isBlank(char16_t(c)) == expected, qPrintable(QString::number(uint(c), 16)));
    }
}

void TestMarkdownBlocks::equality()
{
    QCOMPARE(image("a", "https://e.com/x"), image("a", "https://e.com/x"));
    QVERIFY(image("a", "https://e.com/x") != image("a", "https://e.com/y"));
    QVERIFY(text("a") != heading("a"));
    QVERIFY(text("a") != quote("a"));
    QVERIFY(bullet("a") != numbered("1.", "a"));
    QCOMPARE(rule(), rule());
    QVERIFY(table({{"a"}}) != table({{"a"}, {}}));
}

void TestMarkdownBlocks::longAndDeepInput()
{
    // A very long line, a long run of quote markers and a fence that never closes parse without
    // trouble and keep their text.
    const QString longLine(1 << 20, QLatin1Char('x'));
    const QList<Block> a = Block::parse(longLine);
    QCOMPARE(a.size(), 1);
    QCOMPARE(a[0].text.size(), longLine.size());

    const QString deep = QString(5000, QLatin1Char('>')) + QStringLiteral(" deep");
    const QList<Block> b = Block::parse(deep);
    QCOMPARE(b.size(), 1);
    QCOMPARE(b[0].kind, Kind::quote);
    QCOMPARE(b[0].text, QString(4999, QLatin1Char('>')) + QStringLiteral(" deep"));

    QString fence = QStringLiteral("```\n");
    for (int i = 0; i < 10000; ++i)
        fence += QStringLiteral("line %1\n").arg(i);
    const QList<Block> c = Block::parse(fence);
    QCOMPARE(c.size(), 1);
    QCOMPARE(c[0].kind, Kind::code);
    QVERIFY(c[0].text.endsWith(QStringLiteral("line 9999\n")));
}

QTEST_GUILESS_MAIN(TestMarkdownBlocks)
#include "tst_markdownblocks.moc"
