// The "kseal stamp" subcommand: an OFD document stamped with a seal through the loaded plug-in.
#pragma once

#include <QStringList>
#include <QTextStream>

class QIODevice;

class kStampCommand
{
public:
    kStampCommand() = delete;

    // args: everything after "stamp": IN -o OUT --subject ID --seal ESID --page N --at X,Y
    // [--size W,H] [--pin-file FILE]. The PIN (or the account's password) is the first line of
    // FILE, or a line of input (asked for without echo on a terminal); never an argument.
    // pluginDir, logFile: as for "kseal call". Writes OUT whole or not at all, never IN.
    // Returns 0 stamped, 1 refused or failed (nothing written), 2 usage error.
    static int run(const QStringList& args, const QString& pluginDir, const QString& logFile, QIODevice* input,
                   QTextStream& out, QTextStream& err);

    static QString usage();
};
