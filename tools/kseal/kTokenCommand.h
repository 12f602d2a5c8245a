// The "kseal token ..." subcommand: make and manage software tokens.
#pragma once

#include <QStringList>
#include <QTextStream>

class QIODevice;

// args: everything after "token"; logFile: the Host log ("" for the default). A PIN option left out is
// read from the terminal without echo, or as one line of input when that is no terminal.
// Answers go to out, messages to err; PINs are never written anywhere. Returns the exit
// status: 0 done, 1 failed, 2 usage error.
int runTokenCommand(const QStringList& args, const QString& logFile, QIODevice* input, QTextStream& out,
                    QTextStream& err);
