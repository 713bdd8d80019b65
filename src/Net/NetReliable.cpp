/*
 * Adds acknowledgement, resending and duplicate filtering to UDP datagrams. RelySendPayload seals
 * a payload, sends it and puts it in the resend list; RelyUnpack checks an incoming datagram,
 * records its id for the peer and either returns the payload or takes the ids an acknowledgement
 * list names out of the resend list. ProcessReliable does the timed part: it sends due lists and
 * retries one old datagram. The functions share the one ReliableState behind GetReliableState,
 * which takes no lock itself.
 */
#include "Net/NetReliable.h"

#include "Core/Codec.h"
#include "Net/NetServer.h"
#include "Net/NetSocket.h"
#include "Net/SocketTable.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cstring>

namespace {

float SecondsSince(int64_t then, int64_t now) {
    return static_cast<float>(now - then) / 1000000.0f;
}

// Writes the header (type and id) and the checksum over bytes 4 onward.
void SealDatagram(std::vector<uint8_t>& datagram, uint8_t type, uint32_t id) {
    std::memset(datagram.data(), 0, kRelyHeaderSize);
    datagram[4] = type;
    WriteWireWord(datagram.data() + 8, id);
    // Comes last because the checksum covers the type, the id and the payload; its own four bytes
    // lie outside the range.
    WriteWireWord(datagram.data(), RelyChecksum(datagram.data(), datagram.size()));
}

// Sends bytes unframed from the slot's socket (or a server's listening
// socket), as the raw UDP send does; -1 when the slot holds neither.
int32_t RelySend(int32_t slot, const std::string& host, int32_t port, const std::vector<uint8_t>& datagram) {
    SocketTableEntry* entry = GetUsedSocketEntry(slot);
    if (entry == nullptr) return -1;
    NetSocket* socket = entry->socket;
    if (socket == nullptr && entry->server != nullptr) socket = entry->server->listening;
    if (socket == nullptr) return -1;
    return socket->SendFramed(host.c_str(), port, datagram.data(), static_cast<int32_t>(datagram.size()),
                              false);
}

void RelyQueueResend(int32_t slot, const std::string& host, int32_t port, std::vector<uint8_t>&& datagram,
                     uint32_t id) {
    ReliableState& state = GetReliableState();
    if (state.resends.size() >= kRelyMaxWaiting) {
        DebugConsole->Output("RELY: too many packets awaiting acknowledgement, giving up packet %u\n",
                             state.resends.front().id);
        // The front has gone longest since its last send, as new and resent entries both go to the
        // back.
        state.resends.pop_front();
    }
    RelyResend entry;
    entry.id = id;
    entry.datagram = std::move(datagram);
    entry.host = host;
    entry.port = port;
    entry.slot = slot;
    entry.lastSend = state.Now();
    state.resends.push_back(std::move(entry));
}

void RelyRemoveResend(uint32_t id) {
    std::list<RelyResend>& resends = GetReliableState().resends;
    const auto found =
        std::find_if(resends.begin(), resends.end(), [id](const RelyResend& r) { return r.id == id; });
    if (found != resends.end()) resends.erase(found);
}

// The pointer leads into the peers vector and holds only until a peer is added or erased.
RelyPeer* FindPeer(int32_t slot, const std::string& sender, int32_t port) {
    for (RelyPeer& peer : GetReliableState().peers)
        if (peer.slot == slot && peer.port == port && peer.address == sender) return &peer;
    return nullptr;
}

} // namespace

void ReliableState::Reset() {
    nextId = 1;
    peers.clear();
    resends.clear();
    clock = nullptr;
}

int64_t ReliableState::Now() const {
    return clock != nullptr ? clock() : NetworkNowMicros();
}

ReliableState& GetReliableState() {
    // Allocated once and never deleted, so it can still be used while static objects are destroyed
    // at exit.
    static ReliableState* const state = new ReliableState();
    return *state;
}

uint32_t RelyChecksum(const uint8_t* datagram, size_t length) {
    return CRC32(datagram + 4, length - 4);
}

int32_t RelySendPayload(int32_t slot, const char* host, int32_t port, const void* data, int32_t size) {
    ReliableState& state = GetReliableState();
    const uint32_t id = state.nextId++;
    std::vector<uint8_t> datagram(static_cast<size_t>(size) + kRelyHeaderSize);
    if (size > 0) std::memcpy(datagram.data() + kRelyHeaderSize, data, static_cast<size_t>(size));
    SealDatagram(datagram, kRelyPayload, id);
    const std::string target = host;
    const int32_t sent = RelySend(slot, target, port, datagram);
    RelyQueueResend(slot, target, port, std::move(datagram), id);
    if (sent < 0) return sent;
    if (sent <= kRelyHeaderSize) return -4;
    // A 100-byte payload goes out as 112 bytes and yields 100; an empty one goes out as 12 and
    // yields -4.
    return sent - kRelyHeaderSize;
}

bool RelyCheckDuplicate(int32_t slot, const std::string& sender, int32_t port, uint32_t id) {
    ReliableState& state = GetReliableState();
    const int64_t now = state.Now();
    RelyPeer* peer = FindPeer(slot, sender, port);
    if (peer == nullptr) {
        if (state.peers.size() >= kRelyMaxPeers) {
            const auto quietest = std::min_element(
                state.peers.begin(), state.peers.end(),
                [](const RelyPeer& a, const RelyPeer& b) { return a.lastHeard < b.lastHeard; });
            state.peers.erase(quietest);
        }
        RelyPeer created;
        created.address = sender;
        created.port = port;
        created.slot = slot;
        created.lastAck = now;
        state.peers.push_back(std::move(created));
        // Taken after push_back, which may move the vector's elements.
        peer = &state.peers.back();
    } else if (std::find(peer->received.begin(), peer->received.end(), id) != peer->received.end()) {
        DebugConsole->Output("Already received packet %d from %s:%d\n", static_cast<int32_t>(id),
                             sender.c_str(), port);
        // The id is not queued again: it is still pending, or the list that named it went into the
        // resend list.
        return false;
    }
    peer->lastHeard = now;
    peer->received[peer->write] = id;
    peer->write = static_cast<uint8_t>((peer->write + 1) % kRelyRingSize);
    // Equal indexes mean nothing is pending, so the ring can hold 254 unacknowledged ids, not 255;
    // one more would make it look empty. At 254 the list goes out at once.
    if (peer->Pending() == kRelyRingSize - 1) RelySendAcks(*peer);
    return true;
}

// Walks the ring from acknowledged to write, wrapping at 255: with acknowledged 253 and write 2,
// Pending is (2 - 253 + 255) % 255 = 4 and the ids at 253, 254, 0 and 1 are listed. The list has
// an id of its own and waits for acknowledgement as a payload does.
void RelySendAcks(RelyPeer& peer) {
    const int32_t count = peer.Pending();
    if (count == 0) return;
    ReliableState& state = GetReliableState();
    const uint32_t id = state.nextId++;
    std::vector<uint8_t> datagram(kRelyHeaderSize + 4 * static_cast<size_t>(count));
    int32_t at = peer.acknowledged;
    for (int32_t i = 0; i < count; ++i) {
        WriteWireWord(datagram.data() + kRelyHeaderSize + 4 * i, peer.received[static_cast<size_t>(at)]);
        at = (at + 1) % kRelyRingSize;
    }
    SealDatagram(datagram, kRelyAcks, id);
    RelySend(peer.slot, peer.address, peer.port, datagram);
    RelyQueueResend(peer.slot, peer.address, peer.port, std::move(datagram), id);
    // Done even if the send failed: the copy in the resend list still carries these ids.
    peer.acknowledged = peer.write;
    peer.lastAck = state.Now();
}

const uint8_t* RelyUnpack(int32_t slot, const uint8_t* datagram, int32_t length, const std::string& sender,
                          int32_t port, int32_t* payloadSize) {
    if (length < kRelyPlainHeaderSize) {
        DebugConsole->Output("RELY: malformed packet from %s:%d (too short).  discarding!\n", sender.c_str(),
                             port);
        return nullptr;
    }
    if (RelyChecksum(datagram, static_cast<size_t>(length)) != ReadWireWord(datagram)) {
        DebugConsole->Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n",
                             sender.c_str(), port);
        return nullptr;
    }
    const uint8_t type = datagram[4];
    if (type == kRelyPlain) {
        *payloadSize = length - kRelyPlainHeaderSize;
        return datagram + kRelyPlainHeaderSize;
    }
    if (type != kRelyPayload && type != kRelyAcks) {
        DebugConsole->Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n",
                             sender.c_str(), port);
        return nullptr;
    }
    // The first check covered just the 8 bytes of a plain header; the id at bytes 8-11 needs 12.
    if (length < kRelyHeaderSize) {
        DebugConsole->Output("RELY: malformed packet from %s:%d (too short).  discarding!\n", sender.c_str(),
                             port);
        return nullptr;
    }
    if (!RelyCheckDuplicate(slot, sender, port, ReadWireWord(datagram + 8))) return nullptr;
    if (type == kRelyPayload) {
        *payloadSize = length - kRelyHeaderSize;
        // Points into the caller's datagram, so it holds as long as that buffer is unchanged.
        return datagram + kRelyHeaderSize;
    }
    // One to three bytes left over at the end are ignored.
    for (int32_t at = kRelyHeaderSize; at + 4 <= length; at += 4)
        RelyRemoveResend(ReadWireWord(datagram + at));
    return nullptr;
}

void ProcessReliable() {
    ReliableState& state = GetReliableState();
    const int64_t now = state.Now();
    for (RelyPeer& peer : state.peers)
        if (SecondsSince(peer.lastAck, now) > kRelyAckInterval) RelySendAcks(peer);
    std::erase_if(state.peers, [now](const RelyPeer& peer) {
        return peer.Pending() == 0 && now - peer.lastHeard > kRelyPeerIdleMicros;
    });
    while (!state.resends.empty()) {
        RelyResend& head = state.resends.front();
        // The list is ordered by last send, so if the head is not due, none behind it is.
        if (SecondsSince(head.lastSend, now) <= kRelyResendInterval) return;
        // An entry that has used up its resends or cannot be sent is dropped, and the next one
        // gets the step's turn.
        if (head.resends >= kRelyMaxResends || RelySend(head.slot, head.host, head.port, head.datagram) < 0) {
            state.resends.pop_front();
            continue;
        }
        head.resends++;
        head.lastSend = state.Now();
        // Moves the entry to the back without copying it, which keeps the list in order of last
        // send.
        state.resends.splice(state.resends.end(), state.resends, state.resends.begin());
        return;
    }
}

void RelyForgetSlot(int32_t slot) {
    ReliableState& state = GetReliableState();
    std::erase_if(state.peers, [slot](const RelyPeer& peer) { return peer.slot == slot; });
    state.resends.remove_if([slot](const RelyResend& entry) { return entry.slot == slot; });
}
