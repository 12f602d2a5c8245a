// Fuzzes the configuration reader, the settings snapshot and the writer with arbitrary file content.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <QDir>

#include "kConfigFile.h"
#include "kSettingTable.h"
#include "kSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size > 16384)
        return 0;
    static const std::string path = [] {
        std::string name = QDir::tempPath().toStdString() + "/kseal-fuzz-config-XXXXXX";
        int fd = mkstemp(name.data());
        if (fd >= 0)
            close(fd);
        return name;
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // The snapshot every reader of the settings takes: each key through its kind's parser.
    const kSettings settings = kSettings::read(QString::fromStdString(path));
    for (const kSettingSpec& spec : kSettingTable::all()) {
        (void)settings.text(spec.name);
        (void)settings.attribute(spec.name, "day");
    }

    kConfigFile cfg(QString::fromStdString(path));
    (void)cfg.ReadText("Global", "Server");
    (void)cfg.ReadAttribute("Global", "TodayNotTips", "day");
    cfg.WriteText("Global", "ow", "1");
    (void)cfg.ReadText("Global", "ow");
    return 0;
}
