// "kseal token import-seal": one seal written to a software token in one of the three on-key
// layouts the signing subject reads.
#pragma once

#include <string>

#include "skf.h"

class kTokenSession;

class kTokenSealImporter
{
public:
    enum class Layout { Def, Numbered, Szca };

    struct Request
    {
        // The seal as DER, as Base64 of the DER, or (def layout only) a general seal in JSON.
        std::string sealBytes;
        Layout layout = Layout::Def;
        // def layout: the "esid" and "sealName" of the index entry; empty: the file name on
        // the key and defaultName.
        std::string esid;
        std::string name;
        std::string defaultName;
    };

    // Layouts:
    // - Def: the seal sealed (kSymCipher's sealed messages, what the utility peer's symEncrypt
    //   writes) under UKeySealKey in a file "seal<n>", and an entry {"fileName","esid",
    //   "sealName"} appended to the JSON array of "kds-seseal-info", which is sealed under
    //   UKeyIndexKey (settings; their defaults otherwise).
    // - Numbered: the seal's Base64 text in the first free file "1", "2", ...; marker "gdca".
    // - Szca: the seal's DER in the first free numbered file; marker "szca_rsa".
    // Numbered and Szca share file names, so a key holding one refuses the other. Every file is
    // written whole in one step (KST_ReplaceFile), the index last.
    // Returns SAR_OK with the file name in fileOnKey, or a code with error saying why.
    static ULONG import(kTokenSession& session, const Request& request, std::string& fileOnKey,
                        std::string& error);
};
