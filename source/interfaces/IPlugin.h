// Base of every plug-in the Host loads: identity and lifetime answers.
#pragma once

#include <QObject>

#include "kExport.h"

class K_INTERFACES_EXPORT IPlugin : public QObject
{
    Q_OBJECT
public:
    explicit IPlugin(QObject* parent = nullptr) : QObject(parent) {}
    ~IPlugin() override;

    // Constant texts owned by the plug-in; the caller never frees them.
    virtual char* GetName() = 0;
    virtual char* GetDesc() = 0;
    virtual char* GetVersion() = 0;
    virtual int Type() = 0;
    // Deletes the object; the pointer is dead afterwards.
    virtual int Release() = 0;
    virtual int RecycleMemory() = 0;
    virtual int GetCapability() = 0;
};
