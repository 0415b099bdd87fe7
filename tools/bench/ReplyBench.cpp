// Reply benchmark: how long the check of one reply takes (its size limit, the
// checks before parsing, the parse and the schema), for ordinary replies and
// for hostile ones, and how long the sign-in debug filter takes on large
// texts. Every case should stay well under a second.
//
//   brivantel-reply-bench [--rounds N]

#include "api/ServerApi.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const QByteArray Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// One result element: position is 1-based and the id starts at 1000000, so i = 0 gives position
// "1" and links ending in /1000000/x.mkv, giving each result distinct links.
QByteArray searchFile(int i, const QByteArray& name)
{
    const QByteArray id = QByteArray::number(1000000 + i);
    return "<file position=\"" + QByteArray::number(i + 1) + "\"><filename>" + name + ".mkv</filename>"
           "<data unit=\"MB\">3</data><download_url>http://files.example.com/dl/" + id + "/x.mkv</download_url>"
           "<original_url>http://files.example.com/file/" + id + "/x.mkv</original_url>"
           "<duration unit=\"s\">5400</duration><thumbnail>http://img.example.com/t/" + id + ".jpg</thumbnail></file>";
}

// The root's total matches the number of results appended, all on a single page.
QByteArray searchPage(int files, const QByteArray& name)
{
    QByteArray page = Declaration + "<search total=\"" + QByteArray::number(files) + "\" total_pages=\"1\">";
    for (int i = 0; i < files; ++i)
        page += searchFile(i, name);
    return page + "</search>";
}

// Each attribute brings its own leading space, so count = 2 gives ` a0="1" a1="1"`, ready to
// follow an element name.
QByteArray attributes(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += " a" + QByteArray::number(i) + "=\"1\"";
    return out;
}

// Namespaces declared down a deep chain of elements, then many elements that
// libxml2 looks up through all of them.
QByteArray deepNamespaces(qint64 size)
{
    // 250 nested elements with 30 declarations each put 7,500 prefixes in scope, on top of p0 on
    // the root.
    QByteArray doc = Declaration + "<search total=\"1\" total_pages=\"1\" xmlns:p0=\"u\">";
    for (int depth = 0; depth < 250; ++depth) {
        doc += "<e";
        for (int i = 0; i < 30; ++i)
            doc += " xmlns:q" + QByteArray::number(depth) + "_" + QByteArray::number(i) + "=\"u\"";
        doc += ">";
    }
    // Built up front so its length can be subtracted: it closes the 250 elements and then the
    // root.
    const QByteArray close = QByteArray("</e>").repeated(250) + "</search>";
    const QByteArray leaf = "<p0:x/>";
    // The count rounds down, so the finished document is at most `size` bytes; the 7-byte leaf
    // fills what the header and the closing tags leave.
    doc += leaf.repeated(int((size - doc.size() - close.size()) / leaf.size()));
    return doc + close;
}

// A search reply of one result whose name is `name` (markup allowed).
QByteArray oneFileNamed(const QByteArray& name)
{
    // The other fields hold minimal values, so the name carries nearly all of the reply's bytes.
    return Declaration + "<search total=\"1\" total_pages=\"1\"><file><filename>" + name
           + "</filename><data unit=\"B\">1</data><download_url>u</download_url><original_url>u</original_url>"
             "<duration unit=\"s\"></duration><thumbnail>t</thumbnail></file></search>";
}

// `run` returns true when the reply passed its check, or when the filter gave back a non-empty
// text.
struct Case
{
    const char* name;
    std::function<bool()> run;
};

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Runs of each case (best and mean shown)."),
                                    QStringLiteral("N"), QStringLiteral("5"));
    parser.addOption(roundsOption);
    parser.process(app);
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    ServerApi api(nullptr, QStringLiteral("127.0.0.1:1"));
    // The bytes are captured by value so each case keeps its own reply; `api` is captured by
    // reference and lives until main returns.
    const auto check = [&api](const char* schema, const QByteArray& bytes) {
        return [&api, schema, bytes] { return api.validateXml(schema, bytes); };
    };
    const auto filter = [](const QByteArray& bytes) {
        return [bytes] { return !ServerApi::withoutHash(bytes).isEmpty(); };
    };

    const QByteArray login =
        Declaration + "<user><id>42</id><email>a@example.com</email><data unit=\"GB\">7</data><hash>h</hash></user>";
    // "<hash></hash>" is 13 bytes, so 20,165 pairs come to 262,145 bytes, just over 256 KiB,
    // before the wrapper.
    const QByteArray hashPairs256k = "<user>" + QByteArray("<hash></hash>").repeated(20165) + "</user>";
    // 8 MiB / 13 rounds down to 645,277 pairs, 8,388,601 bytes, just under 8 MiB.
    const QByteArray hashPairs8M = "<user>" + QByteArray("<hash></hash>").repeated(8 * 1024 * 1024 / 13) + "</user>";
    const QByteArray attributeRoot = Declaration + "<search" + attributes(25000) + " total=\"1\" total_pages=\"1\"/>";
    const QByteArray attributeRootLogin = Declaration + "<user" + attributes(25000) + "/>";
    // 255 entities of 5 bytes each: 1,275 bytes that parse to a name of 255 ampersands.
    const QByteArray longName = QByteArray("&amp;").repeated(255);
    // 160,000 repeats of 8 bytes make a 1,280,000-byte name that alternates text and empty
    // comments.
    const QByteArray interleaved = oneFileNamed(QByteArray("a<!---->").repeated(160000));

    const Case cases[] = {
        {"sign-in reply, valid", check("login", login)},
        {"sign-in reply, 256 KB of hash pairs", check("login", Declaration + hashPairs256k)},
        {"sign-in reply, 25,000 attributes on the root", check("login", attributeRootLogin)},
        {"search reply, full page of 80, longest names", check("searchResult", searchPage(80, longName))},
        {"search reply, as many results as fit", check("searchResult", searchPage(3500, "a"))},
        {"search reply, 25,000 attributes on the root", check("searchResult", attributeRoot)},
        {"search reply, deep namespace declarations", check("searchResult", deepNamespaces(ServerApi::SearchReplyBytes))},
        {"search reply, text and comments interleaved", check("searchResult", interleaved)},
        {"search reply, text and CDATA interleaved",
         check("searchResult", oneFileNamed(QByteArray("a<![CDATA[b]]>").repeated(90000)))},
        {"debug filter, 256 KB of hash pairs", filter(hashPairs256k)},
        {"debug filter, 8 MiB of hash pairs", filter(hashPairs8M)},
    };

    std::printf("%-50s %10s %10s  %s\n", "case", "best ms", "mean ms", "result");
    for (const Case& c : cases) {
        // Starts above any real time so the first round always replaces it; rounds is at least 1,
        // so the mean is defined.
        double best = 1e300;
        double total = 0;
        bool result = false;
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            // Only the last round's result is printed; the check is expected to give the same
            // answer every round.
            result = c.run();
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            best = std::min(best, ms);
            total += ms;
        }
        std::printf("%-50s %10.2f %10.2f  %s\n", c.name, best, total / rounds, result ? "valid / done" : "refused");
        // Each line appears as soon as its case ends, even when stdout is a pipe.
        std::fflush(stdout);
    }
    return 0;
}
