#pragma once

// Another program beside the client that opens config.db with a connection
// of its own, in a process of its own (tests/support/storeholder): a backup
// tool, an indexer or the sqlite3 shell taking the locks they take. Link
// brivantel_storeholder to use it.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class OtherProgram
{
public:
    explicit OtherProgram(const QString& file = QStringLiteral("config.db"))
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(STORE_HOLDER_PATH), {file});
        started = process.waitForStarted(30000);
    }
    ~OtherProgram() { end(); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    bool isRunning() const { return started && process.state() == QProcess::Running; }

    // Runs `line` and waits for its answer: "ok", "error <code>", or "" when
    // the program is gone. The rows of a query go to `rows`.
    QString run(const QString& line, QStringList* rows = nullptr)
    {
        send(line);
        return answer(rows);
    }
    // Hands `line` over without waiting: the program runs it in its turn
    // (after a "sleep", say) while the test goes on.
    void send(const QString& line)
    {
        process.write(line.toUtf8() + '\n');
        // Handed over now, not when an event loop would get round to it.
        process.waitForBytesWritten(30000);
        ++unanswered;
    }
    // The answer to the oldest line not answered yet.
    QString answer(QStringList* rows = nullptr)
    {
        while (isRunning() || process.canReadLine()) {
            if (!process.canReadLine() && !process.waitForReadyRead(60000))
                break;
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                if (line.startsWith(QLatin1String("row "))) {
                    if (rows)
                        rows->append(line.mid(4));
                    continue;
                }
                --unanswered;
                return line;
            }
        }
        return QString();
    }
    // The answer to the oldest line not answered yet when the event loop
    // has read it already, without waiting; "" otherwise.
    QString answerIfReady()
    {
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.startsWith(QLatin1String("row ")))
                continue;
            --unanswered;
            return line;
        }
        return QString();
    }
    // Waits for the answers to every line sent.
    bool settle()
    {
        while (unanswered > 0) {
            if (answer().isEmpty())
                return false;
        }
        return true;
    }
    // Ends its input without waiting: it runs the lines sent so far, then
    // closes the file and ends.
    void endInput() { process.closeWriteChannel(); }
    // Ends the program as the end of its input does: its connection closes,
    // and any lock it held goes with it.
    void end()
    {
        if (!started)
            return;
        started = false;
        process.closeWriteChannel();
        if (!process.waitForFinished(60000))
            process.kill();
        process.waitForFinished(5000);
    }

private:
    QProcess process;
    bool started = false;
    int unanswered = 0;
};
