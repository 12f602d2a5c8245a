// The "kseal ofd-sample" subcommand: a one-page OFD document with a line of text, to stamp.
#include "kOfdSampleCommand.h"

#include "kOfdMaker.h"

namespace {

// Usage errors go to err with the subcommand's prefix and give exit status 2.
int usageError(QTextStream& err, const QString& message)
{
    err << "kseal ofd-sample: " << message << Qt::endl;
    return 2;
}

} // namespace

QString kOfdSampleCommand::usage()
{
    return QStringLiteral(
        "usage: kseal ofd-sample OUT.ofd [--text TEXT]\n"
        "  Writes a one-page A4 OFD document showing TEXT (default: a line naming kseal) in one\n"
        "  font, ready to be stamped with 'kseal stamp'. At most %1 characters, no control\n"
        "  characters. OUT is written whole or not at all.\n")
        .arg(kOfdMaker::kMaxText);
}

int kOfdSampleCommand::run(const QStringList& args, QTextStream& out, QTextStream& err)
{
    QString output;
    QString text = QStringLiteral("A document made by kseal, to be stamped.");
    bool textGiven = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // --text may come before or after OUT but only once; its value is taken whole even when it
        // starts with '-'.
        if (a == QLatin1String("--text")) {
            if (i + 1 >= args.size())
                return usageError(err, QStringLiteral("--text needs a value"));
            if (textGiven)
                return usageError(err, QStringLiteral("--text given twice"));
            text = args[++i];
            textGiven = true;
        } else if (a.startsWith(QLatin1Char('-'))) {
            return usageError(err, QStringLiteral("unknown option '%1'").arg(a));
        } else if (output.isEmpty()) {
            output = a;
        } else {
            return usageError(err, QStringLiteral("one output file only"));
        }
    }
    if (output.isEmpty())
        return usageError(err, QStringLiteral("needs OUT.ofd (see 'kseal ofd-sample help')"));
    kOfdError error;
    if (!kOfdMaker::make(output, text, error)) {
        err << "kseal ofd-sample: " << error.text() << Qt::endl;
        // Failures that kOfdMaker marks as argument errors exit with 2 like usage errors; any
        // other failure to write exits with 1.
        return error.rule == kOfdRule::Argument ? 2 : 1;
    }
    // The echoed text is the one written, the default line when --text was not given.
    out << output << ": one page, \"" << text << "\"\n";
    out.flush();
    return 0;
}
