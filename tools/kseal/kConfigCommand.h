// The "kseal config ..." subcommand.
#pragma once

#include <QStringList>
#include <QTextStream>

// args: everything after "config". Answers go to out, messages to err. Returns the exit
// status: 0 done, 1 failed, 2 usage error.
int runConfigCommand(const QStringList& args, QTextStream& out, QTextStream& err);
