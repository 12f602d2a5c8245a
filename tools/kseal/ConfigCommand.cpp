// The "kseal config ..." subcommand.
#include "ConfigCommand.h"

// The configuration reader does not exist yet; the command is reserved for it.
int runConfigCommand(const QStringList& /*args*/, QTextStream& /*out*/, QTextStream& err)
{
    err << "config: not available" << Qt::endl;
    return 2;
}
