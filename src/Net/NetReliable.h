// Reliable UDP: a datagram socket whose reliable flag is set sends every
// framed payload behind a 12-byte reliability header instead of the engine
// header, keeps each datagram until the peer acknowledges its id, drops
// duplicates on receipt, and acknowledges what it received with lists of
// ids about once a second.
//
// Header (little-endian): bytes 0-3 the CRC-32 of bytes 4 to the end (the
// reflected CRC without the final complement), byte 4 the type (0 plain
// payload from byte 8, 1 reliable payload from byte 12, 2 acknowledgement
// list: uint32 ids from byte 12), bytes 5-7 zero, bytes 8-11 the packet id
// (types 1 and 2). Ids come from one process-wide counter that starts at 1
// and counts every reliable payload and every acknowledgement list.
//
// Per peer (address text, port, receiving slot) a ring of the last 255 ids
// received serves both duplicate detection and the list of ids still to
// acknowledge (from the acknowledged index to the write index). Every
// datagram sent waits in the resend list, ordered by last send, until an
// acknowledgement names its id; at most one is resent per step, once more
// than 3 s have passed since its last send.
//
// What must always hold, so that datagrams from anyone (spoofed senders
// among them) cannot grow memory without bound: peer records expire once
// idle with nothing left to acknowledge and are capped in number; a resend
// entry is given up after a fixed number of resends, and the list is capped.
//
// This is the networking area's interface for its own files and tests. Used
// only under the socket table lock.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

inline constexpr int32_t kRelyHeaderSize = 12;
inline constexpr int32_t kRelyPlainHeaderSize = 8;
inline constexpr uint8_t kRelyPlain = 0;
inline constexpr uint8_t kRelyPayload = 1;
inline constexpr uint8_t kRelyAcks = 2;
inline constexpr int32_t kRelyRingSize = 255;
// Acknowledgement and resend intervals, in seconds.
inline constexpr float kRelyAckInterval = 1.0f;
inline constexpr float kRelyResendInterval = 3.0f;
// Bounds on what outside datagrams can make the layer keep: a peer idle this
// long with nothing to acknowledge is forgotten; at most this many peers
// (the one heard from least recently makes room); a datagram is resent at
// most this many times (a minute of retries); at most this many datagrams
// wait for acknowledgement (the one waiting longest makes room).
inline constexpr int64_t kRelyPeerIdleMicros = 60 * 1000000LL;
inline constexpr size_t kRelyMaxPeers = 1024;
inline constexpr int32_t kRelyMaxResends = 20;
inline constexpr size_t kRelyMaxWaiting = 4096;

struct RelyPeer {
    std::string address;
    int32_t port = 0;
    int32_t slot = -1;
    std::array<uint32_t, kRelyRingSize> received{};
    uint8_t acknowledged = 0;
    uint8_t write = 0;
    int64_t lastAck = 0;
    int64_t lastHeard = 0;

    int32_t Pending() const { return (write - acknowledged + kRelyRingSize) % kRelyRingSize; }
};

struct RelyResend {
    uint32_t id = 0;
    std::vector<uint8_t> datagram; // header included
    std::string host;
    int32_t port = 0;
    int32_t slot = -1;
    int64_t lastSend = 0;
    int32_t resends = 0;
};

struct ReliableState {
    uint32_t nextId = 1;
    std::vector<RelyPeer> peers; // in order of creation
    std::list<RelyResend> resends;
    // The microsecond clock the intervals are measured with (tests replace it).
    int64_t (*clock)() = nullptr;

    void Reset();
    int64_t Now() const;
};
ReliableState& GetReliableState();

// The CRC of a datagram's bytes 4 onward (length at least 4).
uint32_t RelyChecksum(const uint8_t* datagram, size_t length);
// Sends the payload reliably from the slot's socket to host:port. The
// datagram stays for resending whatever the send's outcome. Result: the
// send's negative result, -4 when 12 bytes or fewer went out, else the
// payload bytes sent.
int32_t RelySendPayload(int32_t slot, const char* host, int32_t port, const void* data, int32_t size);
// Checks and strips the reliability header of a datagram the slot received
// from sender:port. Null when nothing is to be delivered (damaged, too
// short, a duplicate, an acknowledgement list, an unknown type); else the
// payload, its size in *payloadSize.
const uint8_t* RelyUnpack(int32_t slot, const uint8_t* datagram, int32_t length, const std::string& sender,
                          int32_t port, int32_t* payloadSize);
// Records the id from the peer; false when it was received before.
bool RelyCheckDuplicate(int32_t slot, const std::string& sender, int32_t port, uint32_t id);
void RelySendAcks(RelyPeer& peer);
// The step's work: due acknowledgement lists, then at most one resend.
void ProcessReliable();
// Forgets the peers and waiting datagrams of a slot that was freed, so that
// a socket taking the slot later starts afresh.
void RelyForgetSlot(int32_t slot);
