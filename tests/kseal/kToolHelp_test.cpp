// Every command of kseal and ksealserver answers --help, -h and help with its text (the text the
// manual pages are made from), and both tools answer --version with the project's version.
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "kKsealProcess.h"

namespace {

using Outcome = kKsealProcess::Outcome;

class ToolHelp : public ::testing::Test
{
protected:
    Outcome run(const char* tool, const QStringList& args)
    {
        kKsealProcess p(QString::fromLatin1(tool));
        p.setXdgHome(dir.path());
        const Outcome r = p.run(args, QByteArray(), 30000);
        EXPECT_TRUE(r.finished);
        EXPECT_TRUE(r.normalExit);
        return r;
    }

    // The commands kseal's help lists under "Commands:", as the manual page takes them.
    QStringList ksealCommands()
    {
        const QString help = QString::fromUtf8(run("kseal", {"--help"}).out);
        const QString listing = QRegularExpression(QStringLiteral("\nCommands:\n([^\n]+\n)+")).match(help).captured(0);
        QStringList commands;
        auto it = QRegularExpression(QStringLiteral("\n  ([a-z][a-z-]*)")).globalMatch(listing);
        while (it.hasNext())
            commands << it.next().captured(1);
        commands.removeAll(QStringLiteral("help"));
        return commands;
    }

    QTemporaryDir dir;
};

TEST_F(ToolHelp, EveryKsealCommandAnswersHelpInEveryForm)
{
    const QStringList commands = ksealCommands();
    for (const char* known : {"methods", "call", "session", "version", "config", "token", "verify", "picture"})
        EXPECT_TRUE(commands.contains(QLatin1String(known))) << known;
    for (const QString& command : commands) {
        SCOPED_TRACE(command.toStdString());
        const Outcome first = run("kseal", {"help", command});
        EXPECT_EQ(first.status, 0) << first.err.toStdString();
        EXPECT_TRUE(first.out.startsWith("usage: kseal ")) << first.out.toStdString();
        EXPECT_TRUE(first.out.contains(command.toUtf8())) << first.out.toStdString();
        EXPECT_TRUE(first.err.isEmpty()) << first.err.toStdString();
        QList<QStringList> forms = {{command, "--help"}, {command, "-h"}, {command, "help"}, {"--help", command}};
        // A verb the text names ("kseal token create ...") with --help gives the same text.
        auto verbs = QRegularExpression(QStringLiteral("kseal %1 ([a-z][a-z-]+)").arg(command))
                         .globalMatch(QString::fromUtf8(first.out));
        while (verbs.hasNext())
            forms.append({command, verbs.next().captured(1), "--help"});
        for (const QStringList& args : forms) {
            SCOPED_TRACE(args.join(' ').toStdString());
            const Outcome r = run("kseal", args);
            EXPECT_EQ(r.status, 0) << r.err.toStdString();
            EXPECT_EQ(r.out, first.out);
        }
    }
}

TEST_F(ToolHelp, KsealHelpAndVersion)
{
    const Outcome main = run("kseal", {"--help"});
    EXPECT_EQ(main.status, 0);
    EXPECT_TRUE(main.out.startsWith("usage: kseal"));
    for (const QStringList& args : {QStringList{"help"}, QStringList{"-h"}}) {
        const Outcome r = run("kseal", args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, main.out);
    }
    // A command that does not exist has no help either.
    const Outcome unknown = run("kseal", {"help", "frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.contains("unknown command 'frobnicate'")) << unknown.err.toStdString();

    // --version needs no plug-in: it answers from an empty plug-in folder too.
    for (const QStringList& args : {QStringList{"--version"}, QStringList{"--plugins", dir.path(), "--version"}}) {
        const Outcome r = run("kseal", args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "kseal " KSEAL_VERSION "\n");
    }
}

TEST_F(ToolHelp, KsealserverHelpAndVersion)
{
    const Outcome main = run("ksealserver", {"--help"});
    EXPECT_EQ(main.status, 0);
    EXPECT_TRUE(main.out.startsWith("usage: ksealserver"));
    const QList<QStringList> forms = {{"-h"}, {"help"}, {"serve", "--help"}, {"help", "serve"}, {"serve", "help"},
                                      {"init", "--db", "x.db", "--help"}, {"make-seal", "-h"}};
    for (const QStringList& args : forms) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome r = run("ksealserver", args);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, main.out);
    }
    // A value that reads "-h" is a value, not a request for help.
    EXPECT_EQ(run("ksealserver", {"serve", "--db", "-h", "--port", "x"}).status, 2);

    const Outcome version = run("ksealserver", {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "ksealserver " KSEAL_VERSION "\n");
}

} // namespace
