// The SNA node's configuration file and the proof two nodes give each other. The file holds the shared
// secret, so the node takes it only when it is a regular file of the node's user that no one else can read
// or write; its lines are "key value...", '#' starting a comment:
//   node NAME                     this node's name (required)
//   socket PATH                   the local socket this machine's regions connect to (absolute)
//   listen ADDRESS PORT           where partner nodes connect (127.0.0.1 when only a port is given)
//   secret TEXT                   the secret partner nodes share (required when a partner is named)
//   partner NAME ADDRESS PORT     a node allocations go to and are taken from; at most APPC_MAX_PARTNERS
//   lu LU NODE                    an LU that lives at a partner node
//   peer-limit N                  sessions held at once per partner address (1-64, 4 without)
//   timeout SECONDS               the deadline of a handshake and of each frame's rest (1-600, 10 without)
#pragma once

#include "platform/appc/appc_frame.h"

#include <cstdint>
#include <string>
#include <vector>

enum : uint32_t {
    APPC_MAX_PARTNERS = 64,
    APPC_MAX_CONFIG = 65536, // the longest configuration file taken
    APPC_MAX_SECRET = 256,
    APPC_MIN_SECRET = 16,
    APPC_MAX_SOCKET = 100, // a local socket's path, within sockaddr_un
};

struct AppcPartner {
    std::string Name;
    std::string Address;
    uint16_t Port = 0;
};

struct AppcRemoteLu {
    std::string Lu;
    std::string Node;
};

struct APPC_API AppcConfig {
    std::string Node;
    std::string ListenAddress = "127.0.0.1";
    uint16_t ListenPort = 0; // 0: no partner node connects here
    std::string Socket;
    std::string Secret;
    std::vector<AppcPartner> Partners;
    std::vector<AppcRemoteLu> RemoteLus;
    uint32_t PeerLimit = 4;
    uint32_t TimeoutSeconds = 10;
    AppcConfig() = default;
    AppcConfig(const AppcConfig &) = delete;
    AppcConfig &operator=(const AppcConfig &) = delete;
    ~AppcConfig(); // the secret is wiped
};

// Reads Path into Config. False with *Error saying why (a line number, never the secret) when the file is
// not private to this user, is too long, or a line is not sound.
APPC_API bool AppcConfig_Load(const std::string &Path, AppcConfig *Config, std::string *Error);
// Parses a configuration's text (as AppcConfig_Load does after its checks of the file).
APPC_API bool AppcConfig_Parse(const std::string &Text, AppcConfig *Config, std::string *Error);

// The proof a node sends: HMAC-SHA256 under the shared secret over the caller's and the answerer's nonces
// and the node names, the answerer's proof and the caller's told apart by Answering.
APPC_API bool AppcProof_Make(const std::string &Secret, bool Answering, const char *CallerNode,
                             const char *AnswererNode, const uint8_t *CallerNonce,
                             const uint8_t *AnswererNonce, uint8_t *Proof);
// True when Proof is the one expected, compared in constant time.
APPC_API bool AppcProof_Check(const std::string &Secret, bool Answering, const char *CallerNode,
                              const char *AnswererNode, const uint8_t *CallerNonce,
                              const uint8_t *AnswererNonce, const uint8_t *Proof);
// Fills Nonce with random bytes.
APPC_API bool AppcProof_Nonce(uint8_t *Nonce);
