// The "kseal verify" subcommand: complete verification of signature files and OFD documents.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTextStream>

class kVerifyCommand
{
public:
    kVerifyCommand() = delete;

    // args: everything after "verify": FILE... [--data DOC | --hash B64] [--json] [--jobs N].
    // logFile: the Host log for the readers' trace lines ("": none are written). Reports go to
    // out, usage errors to err. Returns 0 when every check of every file holds, 1 when one
    // fails or a file does not read, 2 for a usage error.
    static int run(const QStringList& args, const QString& logFile, QTextStream& out, QTextStream& err);

    static QString usage();

    // The SM2 user IDs values are checked under: the configured SM2UserId, or its default.
    static QList<QByteArray> sm2UserIds();
};
