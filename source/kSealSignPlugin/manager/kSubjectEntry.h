// One registry entry of the subject manager: the key a subject was loaded under.
#pragma once

#include <memory>
#include <string>

class kSubjectObject;

struct kSubjectEntry
{
    // UKey serial number or seal-server account name.
    std::string key;
    // Never null for an entry in the registry. Shared ownership only so that the facade
    // can hold a subject whose class it merely forward-declares; the entry is the sole owner.
    std::shared_ptr<kSubjectObject> subject;
    // -1 when listed by GetSubjectList, else the nType of GetSubjectListV2.
    int listType = -1;
};
