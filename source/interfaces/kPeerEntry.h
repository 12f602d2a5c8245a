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

    // Creates the peer with make() (a std::unique_ptr<Peer>; the peer's options are handed to
    // it there) and registers it with host; a second call while loaded does nothing. Returns
    // 0, or 1 when there is no Host or the peer cannot be created or registered.
    template <typename Make>
    static unsigned int load(Host* host, Make&& make)
    {
        if (instance())
            return 0;
        if (!host)
            return 1;
        try {
            std::unique_ptr<Peer> peer = make();
            if (!peer)
                return 1;
            host->RegisterPlugin(peer.get());
            instance() = peer.release();
        } catch (...) {
            return 1;
        }
        return 0;
    }

    // load() of a peer made by its default constructor.
    static unsigned int load(Host* host)
    {
        return load(host, [] { return std::make_unique<Peer>(); });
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
