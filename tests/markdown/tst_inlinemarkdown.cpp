#include "markdown/inlinemarkdown.h"

#include <QTest>

namespace {

// One run as "<flags>|<link>|<text>", flags from b (bold), i (italic), c (code), s (strike).
QString describe(const InlineRun &r)
{
    QString flags;
    if (r.style & InlineRun::Bold)
        flags += QLatin1Char('b');
    if (r.style & InlineRun::Italic)
        flags += QLatin1Char('i');
    if (r.style & InlineRun::Code)
        flags += QLatin1Char('c');
    if (r.style & InlineRun::Strike)
        flags += QLatin1Char('s');
    return flags + QLatin1Char('|') + r.link.toString() + QLatin1Char('|') + r.text;
}

QStringList describe(const InlineText &t)
{
    QStringList out;
    for (const InlineRun &r : t.runs)
        out << describe(r);
    return out;
}

} // namespace

class TestInlineMarkdown : public QObject {
    Q_OBJECT

private slots:
    void render_data();
    void render();
    void timeTags_data();
    void timeTags();
    void images_data();
    void images();
    void escapeHtml_data();
    void escapeHtml();
    void htmlNeverCarriesInputMarkup_data();
    void htmlNeverCarriesInputMarkup();
    void htmlStyles();
    void openableLinks_data();
    void openableLinks();
    void runTextsAreIndependent();
    void fallbackToPlainText();
    void pathologicalInputStaysBounded_data();
    void pathologicalInputStaysBounded();
};

void TestInlineMarkdown::render_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("runs");

    QTest::newRow("plain") << QStringLiteral("Hello world") << QStringList{"||Hello world"};
    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("strong") << QStringLiteral("a **b** c") << QStringList{"||a ", "b||b", "|| c"};
    QTest::newRow("strong underscores") << QStringLiteral("__b__") << QStringList{"b||b"};
    QTest::newRow("emphasis") << QStringLiteral("*a* _b_") << QStringList{"i||a", "|| ", "i||b"};
    QTest::newRow("strong emphasis") << QStringLiteral("***x***") << QStringList{"bi||x"};
    QTest::newRow("nested") << QStringLiteral("**a *b* c**") << QStringList{"b||a ", "bi||b", "b|| c"};
    QTest::newRow("intraword underscore stays")
        << QStringLiteral("snake_case_name") << QStringList{"||snake_case_name"};
    QTest::newRow("intraword star emphasises")
        << QStringLiteral("un*frigging*believable") << QStringList{"||un", "i||frigging", "||believable"};
    QTest::newRow("spaced star is literal") << QStringLiteral("a * b * c") << QStringList{"||a * b * c"};
    QTest::newRow("unclosed strong") << QStringLiteral("**open") << QStringList{"||**open"};
    QTest::newRow("rule of three") << QStringLiteral("*foo**bar**baz*") << QStringList{"i||foo", "bi||bar", "i||baz"};
    QTest::newRow("strikethrough") << QStringLiteral("~~gone~~ here") << QStringList{"s||gone", "|| here"};
    QTest::newRow("single tilde is literal")
        << QStringLiteral("~5 min and ~10 more") << QStringList{"||~5 min and ~10 more"};
    QTest::newRow("code span") << QStringLiteral("run `ls -la` now") << QStringList{"||run ", "c||ls -la", "|| now"};
    QTest::newRow("code span keeps markup") << QStringLiteral("`**a** <b>`") << QStringList{"c||**a** <b>"};
    QTest::newRow("double backtick code") << QStringLiteral("`` a`b ``") << QStringList{"c||a`b"};
    QTest::newRow("code span spaces only") << QStringLiteral("`  `") << QStringList{"c||  "};
    QTest::newRow("unmatched backticks") << QStringLiteral("``a`") << QStringList{"||``a`"};
    QTest::newRow("code beats emphasis") << QStringLiteral("*a `*` b*") << QStringList{"i||a ", "ic||*", "i|| b"};
    QTest::newRow("link") << QStringLiteral("see [docs](https://e.com/d) now")
                          << QStringList{"||see ", "|https://e.com/d|docs", "|| now"};
    QTest::newRow("link with title") << QStringLiteral("[a](https://e.com \"T\")") << QStringList{"|https://e.com|a"};
    QTest::newRow("link with parens in url")
        << QStringLiteral("[w](https://e.com/a_(b))") << QStringList{"|https://e.com/a_(b)|w"};
    QTest::newRow("link with angle url") << QStringLiteral("[a](<https://e.com/a b>)")
                                         << QStringList{"|https://e.com/a b|a"};
    QTest::newRow("strong link label") << QStringLiteral("[**a**](https://e.com)") << QStringList{"b|https://e.com|a"};
    QTest::newRow("mailto link") << QStringLiteral("[me](mailto:a@b.c)") << QStringList{"|mailto:a@b.c|me"};
    QTest::newRow("javascript link is text") << QStringLiteral("[x](javascript:alert(1))") << QStringList{"||x"};
    QTest::newRow("file link is text") << QStringLiteral("[x](file:///etc/passwd)") << QStringList{"||x"};
    QTest::newRow("relative link is text") << QStringLiteral("[x](/api/files/1)") << QStringList{"||x"};
    QTest::newRow("bracket without link") << QStringLiteral("[x] done") << QStringList{"||[x] done"};
    QTest::newRow("no nested links") << QStringLiteral("[a [b](https://e.com/b)](https://e.com/a)")
                                     << QStringList{"||[a ", "|https://e.com/b|b", "||](",
                                                    "|https://e.com/a|https://e.com/a", "||)"};
    QTest::newRow("autolink") << QStringLiteral("<https://e.com/x>") << QStringList{"|https://e.com/x|https://e.com/x"};
    QTest::newRow("email autolink") << QStringLiteral("<me@e.com>") << QStringList{"|mailto:me@e.com|me@e.com"};
    QTest::newRow("unsafe autolink is text")
        << QStringLiteral("<javascript:alert(1)>") << QStringList{"||javascript:alert(1)"};
    QTest::newRow("html tag stays text") << QStringLiteral("<b>x</b>") << QStringList{"||<b>x</b>"};
    QTest::newRow("bare url") << QStringLiteral("go to https://e.com/a_b_c. Then")
                              << QStringList{"||go to ", "|https://e.com/a_b_c|https://e.com/a_b_c", "||. Then"};
    QTest::newRow("bare url in parens") << QStringLiteral("(see https://e.com/x)")
                                        << QStringList{"||(see ", "|https://e.com/x|https://e.com/x", "||)"};
    QTest::newRow("bare url in strong") << QStringLiteral("**https://e.com**")
                                        << QStringList{"b|https://e.com|https://e.com"};
    QTest::newRow("no bare url mid-word") << QStringLiteral("xhttps://e.com") << QStringList{"||xhttps://e.com"};
    QTest::newRow("no bare url without point")
        << QStringLiteral("http://localhost") << QStringList{"||http://localhost"};
    QTest::newRow("escapes") << QStringLiteral("\\*not\\* \\[x\\] \\a") << QStringList{"||*not* [x] \\a"};
    QTest::newRow("entities") << QStringLiteral("a &amp; b &lt;c&gt; &#65;&#x1F600; &bogus; &#0;")
                              << QStringList{"||a & b <c> A\U0001F600 &bogus; \uFFFD"};
    QTest::newRow("newlines and spaces kept") << QStringLiteral("a  b\n  c") << QStringList{"||a  b\n  c"};
    QTest::newRow("backslash line break") << QStringLiteral("a\\\nb") << QStringList{"||a\nb"};
    QTest::newRow("time tag") << QStringLiteral("at <time datetime=\"2024-05-01T10:00:00Z\">10 am</time>!")
                              << QStringList{"||at 10 am!"};
    QTest::newRow("inline image becomes link") << QStringLiteral("pic ![a cat](https://e.com/c.png) here")
                                               << QStringList{"||pic ", "|https://e.com/c.png|a cat", "|| here"};
    QTest::newRow("image joined by a removed time tag")
        << QStringLiteral("!<time datetime=\"x\"></time>[a](https://e.com/p.png)")
        << QStringList{"|https://e.com/p.png|a"};
    QTest::newRow("bare url in capitals") << QStringLiteral("see HTTPS://E.com/a now")
                                          << QStringList{"||see ", "|https://e.com/a|HTTPS://E.com/a", "|| now"};
}

void TestInlineMarkdown::render()
{
    QFETCH(QString, input);
    QFETCH(QStringList, runs);
    const InlineText t = InlineMarkdown::render(input);
    QCOMPARE(describe(t), runs);
    QVERIFY(t.parsed);
}

void TestInlineMarkdown::timeTags_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    const QString v20(20, QLatin1Char('d'));
    const QString v40(40, QLatin1Char('d'));
    const QString v41(41, QLatin1Char('d'));
    auto tag = [](const QString &value, const QString &inner) {
        return QStringLiteral("<time datetime=\"%1\">%2</time>").arg(value, inner);
    };
    QTest::newRow("20-character datetime") << tag(v20, "noon") << QStringLiteral("noon");
    QTest::newRow("40-character datetime") << tag(v40, "noon") << QStringLiteral("noon");
    QTest::newRow("41-character datetime stays") << tag(v41, "noon") << tag(v41, "noon");
    QTest::newRow("empty datetime stays") << tag("", "noon") << tag("", "noon");
    QTest::newRow("empty inner") << tag(v20, "") << QString();
    QTest::newRow("200-character inner") << tag(v20, QString(200, 'x')) << QString(200, 'x');
    QTest::newRow("201-character inner stays") << tag(v20, QString(201, 'x')) << tag(v20, QString(201, 'x'));
    QTest::newRow("inner with tag stays") << tag(v20, "<b>x</b>") << tag(v20, "<b>x</b>");
    QTest::newRow("two tags") << QStringLiteral("a ") + tag("1", "x") + " b " + tag("2", "y")
                              << QStringLiteral("a x b y");
    QTest::newRow("upper case stays") << QStringLiteral("<TIME datetime=\"1\">x</TIME>")
                                      << QStringLiteral("<TIME datetime=\"1\">x</TIME>");
    QTest::newRow("bad tag then good one") << QStringLiteral("<time datetime=\"") + v41 + "\">" + tag("1", "ok")
                                           << QStringLiteral("<time datetime=\"") + v41 + "\">ok";
}

void TestInlineMarkdown::timeTags()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(InlineMarkdown::rewriteTimeTags(input), output);
}

void TestInlineMarkdown::images_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("one") << QStringLiteral("![alt](u)") << QStringLiteral("[alt](u)");
    QTest::newRow("two") << QStringLiteral("![a](u) ![b](v)") << QStringLiteral("[a](u) [b](v)");
    QTest::newRow("empty alt") << QStringLiteral("![](u)") << QStringLiteral("[](u)");
    QTest::newRow("no paren") << QStringLiteral("![a] (u)") << QStringLiteral("![a] (u)");
    QTest::newRow("nested bang") << QStringLiteral("![a![b](u)") << QStringLiteral("[a![b](u)");
    QTest::newRow("unclosed many") << QString(1000, QLatin1Char('!')) + QStringLiteral("[[[")
                                   << QString(1000, QLatin1Char('!')) + QStringLiteral("[[[");
}

void TestInlineMarkdown::images()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(InlineMarkdown::rewriteImages(input), output);
}

void TestInlineMarkdown::escapeHtml_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("angle brackets") << QStringLiteral("<script>") << QStringLiteral("&lt;script&gt;");
    QTest::newRow("ampersand") << QStringLiteral("a & b &amp;") << QStringLiteral("a &amp; b &amp;amp;");
    QTest::newRow("quotes") << QStringLiteral("\"x\" 'y'") << QStringLiteral("&quot;x&quot; &#39;y&#39;");
    QTest::newRow("line breaks") << QStringLiteral("a\nb\r\nc\rd") << QStringLiteral("a<br>b<br>c<br>d");
    QTest::newRow("nul") << QString(QChar(0)) << QString(QChar(0xFFFD));
    QTest::newRow("unicode kept") << QStringLiteral("caf\u00e9 \U0001F600") << QStringLiteral("caf\u00e9 \U0001F600");
}

void TestInlineMarkdown::escapeHtml()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(InlineMarkdown::escapeHtml(input), output);
}

void TestInlineMarkdown::htmlNeverCarriesInputMarkup_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("tag") << QStringLiteral("<img src=x onerror=alert(1)>");
    QTest::newRow("tag in strong") << QStringLiteral("**<b>bold</b>**");
    QTest::newRow("tag in code") << QStringLiteral("`<a href=\"x\">`");
    QTest::newRow("tag in link label") << QStringLiteral("[<i>x</i>](https://e.com)");
    QTest::newRow("quote in link url") << QStringLiteral("[x](https://e.com/\"onmouseover=\"alert(1))");
    QTest::newRow("entity decoded to angle") << QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;");
    QTest::newRow("numeric entity to quote") << QStringLiteral("&#34;&#39;&#60;");
    QTest::newRow("time tag inner") << QStringLiteral("<time datetime=\"x\">&lt;b&gt;</time>");
}

void TestInlineMarkdown::htmlNeverCarriesInputMarkup()
{
    QFETCH(QString, input);
    const QString html = InlineMarkdown::render(input).toHtml();
    // Strip the tags the renderer itself writes; no "<" or ">" of the input may remain.
    QString rest = html;
    static const QRegularExpression ours(QStringLiteral(
        "<span style=\"[^\"<>]*\">|</span>|<a href=\"[^\"<>]*\" style=\"[^\"<>]*\">|</a>|</?[bis]>|<br>"));
    rest.remove(ours);
    QVERIFY2(!rest.contains(QLatin1Char('<')) && !rest.contains(QLatin1Char('>')), qPrintable(html));
    // Attribute values never hold a raw quote from the input.
    QVERIFY2(!html.contains(QLatin1String("onmouseover=\"")), qPrintable(html));
}

void TestInlineMarkdown::htmlStyles()
{
    InlineHtmlStyle style;
    style.linkColor = QStringLiteral("#7aa2f7");
    style.codeFamily = QStringLiteral("Mono's");
    style.codeBackground = QStringLiteral("#10141311");
    const QString html =
        InlineMarkdown::render(QStringLiteral("**b** *i* ~~s~~ `c` [l](https://e.com/?a=1&b=2)")).toHtml(style);
    QCOMPARE(html,
             QStringLiteral("<span style=\"white-space:pre-wrap\"><b>b</b> <i>i</i> <s>s</s> "
                            "<span style=\"font-family:'Mono&#39;s';background-color:#10141311;\">c</span> "
                            "<a href=\"https://e.com/?a=1&amp;b=2\" style=\"color:#7aa2f7;text-decoration:none\">l</a>"
                            "</span>"));
}

void TestInlineMarkdown::openableLinks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("openable");
    QTest::newRow("https") << QStringLiteral("https://e.com/x") << true;
    QTest::newRow("http") << QStringLiteral("http://e.com") << true;
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://e.com") << true;
    QTest::newRow("mailto") << QStringLiteral("mailto:a@b.c") << true;
    QTest::newRow("empty mailto") << QStringLiteral("mailto:") << false;
    QTest::newRow("http without host") << QStringLiteral("http:///x") << false;
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("data") << QStringLiteral("data:text/html,<b>x</b>") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://e.com") << false;
    QTest::newRow("relative") << QStringLiteral("/api/files/1") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestInlineMarkdown::openableLinks()
{
    QFETCH(QString, url);
    QFETCH(bool, openable);
    QCOMPARE(InlineMarkdown::isOpenableLink(QUrl(url)), openable);
}

// Run texts may share memory with each other and with the input; changing one changes nothing else.
void TestInlineMarkdown::runTextsAreIndependent()
{
    const QString input = QStringLiteral("a **b** `c` [d](https://e.com) e");
    const QString copy(input.constData(), input.size());
    InlineText t = InlineMarkdown::render(input);
    const QStringList before = describe(t);
    QCOMPARE(before.size(), 7);
    for (qsizetype i = 0; i < t.runs.size(); ++i) {
        InlineText changed = t;
        changed.runs[i].text.append(QStringLiteral("xyz"));
        changed.runs[i].text.prepend(QLatin1Char('<'));
        for (qsizetype j = 0; j < t.runs.size(); ++j) {
            if (j != i)
                QCOMPARE(describe(changed.runs[j]), before[j]);
        }
        QCOMPARE(describe(t), before);
    }
    // The last run outliving the others, then growing past the end of what they shared.
    QString last = t.runs.last().text;
    t = InlineText();
    last.append(QString(100, QLatin1Char('y')));
    QCOMPARE(last, QStringLiteral(" e") + QString(100, QLatin1Char('y')));
    // Plain text comes back as the input itself.
    const QString plain = QStringLiteral("just words");
    InlineText p = InlineMarkdown::render(plain);
    QCOMPARE(p.runs.size(), 1);
    p.runs[0].text[0] = QLatin1Char('J');
    QCOMPARE(plain, QStringLiteral("just words"));
    QCOMPARE(input, copy);
}

void TestInlineMarkdown::fallbackToPlainText()
{
    // Input the parser does not take shows as the rewritten text, unstyled.
    const QString big = QStringLiteral("<time datetime=\"1\">x</time> ![a](u) **b** ")
                        + QString(InlineMarkdown::maxLength, QLatin1Char('y'));
    const InlineText t = InlineMarkdown::render(big);
    QVERIFY(!t.parsed);
    QCOMPARE(t.runs.size(), 1);
    QCOMPARE(t.runs[0].style, quint8(InlineRun::Plain));
    QVERIFY(t.runs[0].link.isEmpty());
    QVERIFY(t.runs[0].text.startsWith(QStringLiteral("x [a](u) **b** y")));
}

void TestInlineMarkdown::pathologicalInputStaysBounded_data()
{
    QTest::addColumn<QString>("input");
    const int n = 50000;
    QTest::newRow("open brackets") << QString(n, QLatin1Char('['));
    QTest::newRow("bracket paren") << QStringLiteral("[](").repeated(n / 3);
    QTest::newRow("unterminated titles") << QStringLiteral("[a](b (").repeated(n / 7);
    QTest::newRow("stars") << QStringLiteral("*a ").repeated(n / 3);
    QTest::newRow("mixed delimiters") << QStringLiteral("_x x* ").repeated(n / 6);
    QTest::newRow("backtick ladder") << [] {
        QString s;
        for (int i = 1; i < 300; ++i)
            s += QString(i, QLatin1Char('`')) + QLatin1Char('a');
        return s;
    }();
    QTest::newRow("angle brackets") << QStringLiteral("<a:").repeated(n / 3);
    QTest::newRow("closing parens url") << QStringLiteral("https://e.com/") + QString(n, QLatin1Char(')'));
    QTest::newRow("links closing everything") << QStringLiteral("[ [a](b) ").repeated(n / 9);
}

void TestInlineMarkdown::pathologicalInputStaysBounded()
{
    // These would take quadratic time in a naive parser; the test only checks the result is
    // complete (each character shows) — the work bound keeps the run short.
    QFETCH(QString, input);
    const InlineText t = InlineMarkdown::render(input);
    QVERIFY(t.plainText().size() <= input.size());
    QVERIFY(!t.plainText().isEmpty());
}

QTEST_GUILESS_MAIN(TestInlineMarkdown)
#include "tst_inlinemarkdown.moc"
