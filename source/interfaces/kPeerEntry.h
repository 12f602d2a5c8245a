// The LoadPlugin / UnloadPlugin steps every loadable peer library shares.
#pragma once

#include <memory>

#include "Host.h"

// One Peer object per loaded library. The library's exported LoadPlugin and UnloadPlugin
// call load() and unload(); the Host only borrows the object between the two.
template <typename Peer>
class kPeerEntry
{
public:
    kPeerEntry() = delete;

    // Creates the peer and registers it with host; a second call while loaded does nothing.
    // Returns 0, or 1 when there is no Host or the peer cannot be created or registered.
    static unsigned int load(Host* host)
    {
        if (instance())
            return 0;
        if (!host)
            return 1;
        try {
            auto peer = std::make_unique<Peer>();
            host->RegisterPlugin(peer.get());
            instance() = peer.release();
        } catch (...) {
            return 1;
        }
        return 0;
    }

    // Unregisters the peer from host and deletes it; does nothing while unloaded. Returns 0.
    static unsigned int unload(Host* host)
    {
        Peer* peer = instance();
        if (!peer)
            return 0;
        instance() = nullptr;
        try {
            if (host)
                host->UnregisterPlugin(peer);
        } catch (...) {
        }
        peer->Release();
        return 0;
    }

private:
    static Peer*& instance()
    {
        static Peer* peer = nullptr;
        return peer;
    }
};
