// The "kseal ofd-sample" subcommand: a one-page OFD document with a line of text, to stamp.
#pragma once

#include <QStringList>
#include <QTextStream>

class kOfdSampleCommand
{
public:
    kOfdSampleCommand() = delete;

    // args: everything after "ofd-sample": OUT.ofd [--text TEXT]. Writes OUT whole or not at
    // all. Returns 0 written, 1 not written, 2 usage error.
    static int run(const QStringList& args, QTextStream& out, QTextStream& err);

    static QString usage();
};
