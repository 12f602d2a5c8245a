// A running digest the caller supplies: the document layer computes no digest of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <QByteArray>

class kOfdHash
{
public:
    virtual ~kOfdHash() = default;
    // Adds bytes; false when the digest cannot go on.
    virtual bool update(const char* data, std::size_t len) = 0;
    // The digest of everything added; false on failure. Called once.
    virtual bool finish(QByteArray& digest) = 0;
};

// Makes a fresh running digest for each file; may return null on failure.
using kOfdHashFactory = std::function<std::unique_ptr<kOfdHash>()>;
